#pragma once

#include <QComboBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;

namespace ambrel {

class JournalData;

// The keys of a select with their labels, in the order they are listed.
using SelectOptions = std::vector<std::pair<QString, QString>>;

// Calls `onChange` whenever the window around `widget` changes its width, and
// when the widget is shown in a (possibly other) window: the workspace's
// controls fit themselves to the window, not to their own slot.
class WindowWidthWatch : public QObject {
public:
    WindowWidthWatch(QWidget *widget, std::function<void()> onChange);

    // The width of the widget's window; none while the widget is a window of its own.
    std::optional<int> windowWidth() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow();

    QWidget *widget_;
    QPointer<QWidget> window_;
    std::function<void()> onChange_;
};

// A segmented row of text pills (tabs, phase choices). It keeps no choice of
// its own: the caller marks `selected` and hears every tap, also on the
// selected pill, through `onSelected`.
class PdfPills : public QWidget {
    Q_OBJECT
public:
    PdfPills(QStringList labels, int selected, std::function<void(int)> onSelected,
             QWidget *parent = nullptr);

    // Marks the pill at `index`; an index outside the list marks none.
    void setSelected(int index);
    int selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<QAbstractButton *> pills_;
    int selected_;
    std::function<void(int)> onSelected_;
};

// A compact labelled drop-down list. The label is its accessible name, not
// drawn. It shows the caller's value (or the first option when the value is
// not a key) and reports each choice through `onChanged`; what is shown only
// changes when the caller sets a new value.
class PdfSelect : public QComboBox {
    Q_OBJECT
public:
    // Opens the list as tall as its rows need (up to maxVisibleItems), every shown row whole.
    void showPopup() override;
    PdfSelect(QString label, QString value, int width, SelectOptions options,
              std::function<void(QString)> onChanged, QWidget *parent = nullptr);

    void setOptions(SelectOptions options);
    void setValue(QString value);
    const QString &value() const { return value_; }
    // The key on show: the value when it is a key, else the first key; empty without options.
    QString shownKey() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showValue();
    void fitWidth();
    void choose(int index);

    QString value_;
    int width_;
    SelectOptions options_;
    std::function<void(QString)> onChanged_;
    WindowWidthWatch *watch_;
};

// The Paper/Live switch of the trading environment. It marks the journal data's
// environment and reports every tap, also on the marked segment, through
// `onChanged` with "paper" or "live".
class PdfModeSwitch : public QWidget {
    Q_OBJECT
public:
    PdfModeSwitch(const JournalData &data, bool tall, std::function<void(QString)> onChanged,
                  QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshView();

    QPointer<const JournalData> data_;
    std::vector<std::pair<QString, QAbstractButton *>> segments_;
    std::function<void(QString)> onChanged_;
};

} // namespace ambrel
