#pragma once

#include <QWidget>

namespace ambrel {

// The terminal's Navigator as a small tree that shows where the chart-capture
// add-on sits (Indicators → Ambrel → the add-on, to drag onto a chart), for
// the MT4 or the MT5 terminal.
class CaptureSetupPicture : public QWidget {
    Q_OBJECT
public:
    explicit CaptureSetupPicture(bool usesMt4, QWidget *parent = nullptr);

    bool usesMt4() const { return usesMt4_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool usesMt4_;
};

} // namespace ambrel
