#pragma once

#include <QWidget>

#include <functional>

namespace ambrel {

// What a section shows in place of a view that failed to build.
class SectionLoadError : public QWidget {
    Q_OBJECT
public:
    static inline const QString kText =
        QStringLiteral("This section couldn’t load. Reopen it or restart Ambrel.");

    explicit SectionLoadError(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Builds one section of a page; when the build throws, the section is a
// SectionLoadError instead, so the page and its other sections keep showing.
// `build` returns its view without a parent (it is handed to the caller) and
// should own what it creates, so nothing is left behind when it throws.
QWidget *buildSection(const std::function<QWidget *()> &build, QWidget *parent = nullptr);

} // namespace ambrel
