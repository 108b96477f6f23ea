/*
 * Runs the dialog in which the user edits the watchlist, with the save logic held in a separate
 * state object. Parsing, checking and storing are passed in as functions, so neither class applies
 * the symbol rules itself or knows where the list is kept. The save button starts the dialog's
 * submit, which awaits the state's; the state emits changed() when its error or saving flag moves,
 * and refreshView carries both into the widgets. The dialog is accepted only after a successful
 * save.
 */
#include "analysis/watchlist_editor.h"

#include "core/tasks.h"
#include "ui/auth_field.h"
#include "ui/styled_text.h"
#include "ui/text_area.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace ambrel {

WatchlistEditorState::WatchlistEditorState(WatchlistParse parse, WatchlistCheck check, WatchlistSave save,
                                           QObject *parent)
    : QObject(parent), parse_(std::move(parse)), check_(std::move(check)), save_(std::move(save))
{
}

// Parsing and checking come before the saving mark, so a refused list never reaches save_. A call
// during a running save returns false and leaves the error as it is.
QCoro::Task<bool> WatchlistEditorState::submit(QString text)
{
    if (saving_) co_return false;
    const QStringList symbols = parse_(text);
    if (!check_(symbols)) {
        error_ = kInvalid;
        Q_EMIT changed();
        co_return false;
    }
    // The state can be deleted while the save is awaited. From then on only locals may be used,
    // which is why the outcome is kept in one and not in a member.
    const QPointer<WatchlistEditorState> self(this);
    saving_ = true;
    error_.reset();
    Q_EMIT changed();
    bool saved = true;
    try {
        co_await save_(symbols);
    } catch (...) {
        saved = false;
    }
    if (!self) co_return saved;
    if (!saved) {
        // Only a failure unlocks the editor again. After a success saving_ stays true, so another
        // submit returns false while the dialog closes.
        saving_ = false;
        error_ = kSaveFailed;
        Q_EMIT changed();
    }
    co_return saved;
}

WatchlistEditor::WatchlistEditor(const QStringList &symbols, WatchlistParse parse, WatchlistCheck check,
                                 WatchlistSave save, QWidget *parent)
    : QDialog(parent),
      state_(new WatchlistEditorState(std::move(parse), std::move(check), std::move(save), this))
{
    setObjectName(QStringLiteral("watchlistEditor"));
    setWindowTitle(QStringLiteral("Manage watchlist"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addWidget(new StyledText(QStringLiteral("Manage watchlist"), TextRole::titleLarge, this));
    layout->addSpacing(8);
    auto *label = new StyledText(QStringLiteral("Broker symbols"), TextRole::bodySmall, this);
    setTone(label, PaletteRole::muted);
    layout->addWidget(label);

    auto *field = new TextArea(symbols.join(QLatin1Char('\n')), this);
    // One symbol a line: a typed tab would only break a symbol.
    field->setTabInsertable(false);
    field_ = field;
    field_->setObjectName(QStringLiteral("watchlistField"));
    field_->setAccessibleName(QStringLiteral("Broker symbols"));
    const QFontMetricsF metrics(field_->font());
    const QMargins margins = field_->contentsMargins();
    // Room for five lines and the space around them: a line spacing of 16, a document margin of 4
    // and top and bottom margins of 1 give 80 + 8 + 2 + 4 = 94 pixels.
    field_->setFixedHeight(static_cast<int>(5 * metrics.lineSpacing() +
                                            2 * field_->document()->documentMargin() + margins.top() +
                                            margins.bottom() + 4));
    field_->setMinimumWidth(static_cast<int>(320 * textScaleFactor()));
    layout->addWidget(field_);
    // Shortens an overlong initial list before the handler is connected, because the handler uses
    // counter_, which is created further down.
    limitLength();
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        limitLength();
        counter_->setText(counterText());
    });

    auto *under = new QHBoxLayout;
    helper_ = new StyledText(QString(), TextRole::bodySmall, this);
    helper_->setObjectName(QStringLiteral("watchlistHelper"));
    counter_ = new StyledText(counterText(), TextRole::bodySmall, this);
    counter_->setObjectName(QStringLiteral("watchlistCounter"));
    setTone(counter_, PaletteRole::muted);
    under->addWidget(helper_, 1);
    under->addWidget(counter_, 0, Qt::AlignTop);
    layout->addLayout(under);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    setButtonVariant(cancel_, ButtonVariant::text);
    save_ = new QPushButton(QStringLiteral("Save watchlist"), this);
    setButtonVariant(save_, ButtonVariant::filled);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { startDetached(submit()); });
    connect(state_, &WatchlistEditorState::changed, this, &WatchlistEditor::refreshView);
    // Fills the still empty helper line and sets the first tone and enabled states; it needs the
    // widgets above to exist.
    refreshView();
}

QString WatchlistEditor::helperText() const
{
    return state_->error().value_or(QStringLiteral("One per line, using the names in MT5."));
}

QString WatchlistEditor::counterText() const
{
    // The size counts UTF-16 units, line feeds included: EURUSD and XAUUSD on two lines show
    // 13/300.
    return QStringLiteral("%1/%2").arg(field_->toPlainText().size()).arg(kMaxCharacters);
}

// The field takes at most 300 characters, as typed or pasted; the rest is dropped.
void WatchlistEditor::limitLength()
{
    const QString text = field_->toPlainText();
    if (text.size() <= kMaxCharacters) return;
    QTextCursor cursor = field_->textCursor();
    // Taken before the text is replaced, as setPlainText moves the cursor to the start, and capped
    // at the kept length: with 300 characters kept, 305 becomes 300 and 120 stays.
    const int position =
        std::min<int>(cursor.position(), static_cast<int>(leftWhole(text, kMaxCharacters).size()));
    // Without the blocker, setPlainText would emit textChanged and enter this method again from
    // its own handler.
    QSignalBlocker blocker(field_);
    field_->setPlainText(leftWhole(text, kMaxCharacters));
    cursor = field_->textCursor();
    cursor.setPosition(position);
    field_->setTextCursor(cursor);
}

QCoro::Task<> WatchlistEditor::submit()
{
    // The dialog may be gone once the save ends, so accept() is called only if it still exists.
    const QPointer<WatchlistEditor> self(this);
    const bool saved = co_await state_->submit(field_->toPlainText());
    if (self && saved) accept();
}

void WatchlistEditor::refreshView()
{
    const bool saving = state_->saving();
    // Locked for the length of the save, so the text on screen stays the one being saved.
    field_->setReadOnly(saving);
    field_->setEnabled(!saving);
    cancel_->setEnabled(!saving);
    save_->setEnabled(!saving);
    helper_->setText(helperText());
    setTone(helper_, state_->error() ? PaletteRole::negative : PaletteRole::muted);
}

} // namespace ambrel
