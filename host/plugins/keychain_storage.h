#pragma once

#include "platform/secure_storage.h"

// Secure storage on the system keychain (the macOS Keychain, the Secret
// Service on Linux). Never falls back to storing items in the clear.
class KeychainStorage : public ambrel::SecureStorage {
public:
    explicit KeychainStorage(QString service = QStringLiteral("Ambrel"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString service_;
};
