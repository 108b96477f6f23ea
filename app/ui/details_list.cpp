/*
 * Turns a record into a fixed column of captioned values: the constructor looks up each key once
 * and copies the result into labels, so later changes to the record do not show. A key listed
 * twice gets two entries.
 */
#include "ui/details_list.h"

#include "core/formatting.h"
#include "core/json.h"
#include "ui/fonts.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ambrel {

DetailsList::DetailsList(const boost::json::object &record, const QStringList &keys, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Entries take the whole width, so a wrapped value gets the height of all its lines.
    layout->setAlignment(Qt::AlignTop);
    const double scale = textScaleFactor();
    for (const QString &key : keys) {
        auto *entry = new QWidget(this);
        auto *column = new QVBoxLayout(entry);
        // The outer layout has no spacing, so neighbouring entries stand 6 + 6 = 12 apart.
        column->setContentsMargins(0, 6, 0, 6);
        column->setSpacing(2);

        auto *label = new QLabel(labelText(key), entry);
        label->setFont(appFont(12 * scale));
        setTone(label, PaletteRole::muted);
        column->addWidget(label);

        const QByteArray name = key.toUtf8();
        // Null only when the key is absent; a stored JSON null still goes through valueText.
        const auto *value = record.if_contains(toJsonView(name));
        auto *text = new QLabel(value ? valueText(*value) : QStringLiteral("Unavailable"), entry);
        // By default QLabel detects rich text, so a value holding HTML tags would be rendered, not
        // shown as written.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setCursor(Qt::IBeamCursor);
        column->addWidget(text);
        layout->addWidget(entry);
    }
}

QStringList DetailsList::keysOf(const boost::json::object &record)
{
    QStringList keys;
    for (const auto &entry : record)
        keys.append(toQString(entry.key()));
    return keys;
}

} // namespace ambrel
