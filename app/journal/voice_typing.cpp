/*
 * Answers dictation requests without any speech service, by refusing or by giving a hint.
 */
#include "journal/voice_typing.h"

#include <QWidget>

namespace ambrel {

QCoro::Task<> VoiceTyping::start()
{
    throw PlatformException(QStringLiteral("unsupported"), kDictationHint);
    // Makes this function a coroutine, so the exception surfaces when the task is awaited.
    co_return;
}

QCoro::Task<QString> startNoteDictation(QWidget *field)
{
    if (field) field->setFocus(Qt::OtherFocusReason);
    co_return kDictationHint;
}

} // namespace ambrel
