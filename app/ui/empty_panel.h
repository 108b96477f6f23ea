#pragma once

#include <QWidget>

namespace ambrel {

// A centred empty state, at most 460 wide: an accent icon, a title and a muted body.
class EmptyPanel : public QWidget {
    Q_OBJECT
public:
    EmptyPanel(const QString &icon, const QString &title, const QString &body, QWidget *parent = nullptr);
};

} // namespace ambrel
