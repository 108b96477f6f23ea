#pragma once

#include "platform/plugin.h"

#include <QCoroTask>
#include <QString>

class QWidget;

namespace ambrel {

// A platform refusal that names why by a short code ("unsupported").
class PlatformException : public PlatformError {
public:
    PlatformException(QString code, const QString &message) : PlatformError(message), code_(std::move(code))
    {
    }
    const QString &code() const { return code_; }

private:
    QString code_;
};

// The hint the note editors show in place of dictation.
inline const QString kDictationHint =
    QStringLiteral("Use the microphone on your device keyboard to dictate.");

// The system's voice typing. This desktop build has none, so every start is
// refused at once with the code "unsupported" and the dictation hint as message.
class VoiceTyping {
public:
    static QCoro::Task<> start();
};

// What the note editors do for "Dictate note": focus the field and hand back
// the hint. It starts no system service.
QCoro::Task<QString> startNoteDictation(QWidget *field);

} // namespace ambrel
