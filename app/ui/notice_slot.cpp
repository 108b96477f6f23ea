/*
 * Holds at most one notice and swaps it for a new one when the text differs from the last one
 * shown.
 */
#include "ui/notice_slot.h"

#include "ui/kept_scroll.h"
#include "ui/notice.h"
#include "ui/widget_lifetime.h"

#include <QVBoxLayout>

namespace ambrel {

NoticeSlot::NoticeSlot(const QString &name, bool error, QWidget *parent)
    : QWidget(parent), name_(name), error_(error)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    hide();
}

void NoticeSlot::showText(const std::optional<QString> &text)
{
    // Repeating the same text keeps the present notice and does not scroll to it again. No text
    // and an empty text differ: the empty one still gets a visible notice.
    if (text != text_) {
        retireWidget(notice_);
        notice_ = nullptr;
        text_ = text;
        if (text_) {
            notice_ = new Notice(*text_, error_, this);
            notice_->setObjectName(name_);
            layout()->addWidget(notice_);
            revealInScroll(this);
        }
    }
    setVisible(text_.has_value());
}

} // namespace ambrel
