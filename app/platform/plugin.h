#pragma once

#include <QString>

#include <stdexcept>

namespace ambrel {

// A platform service the App reaches through a named channel.
class PlatformPlugin {
public:
    virtual ~PlatformPlugin() = default;
    virtual QString channel() const = 0;
};

// What a platform operation throws when the platform refuses or fails.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message)
    {
    }
    const QString &message() const { return message_; }

private:
    QString message_;
};

} // namespace ambrel
