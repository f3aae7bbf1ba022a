#pragma once
// TBevel: a frame or line on the form, lowered or raised.
#include <QWidget>

namespace tabulon::designer {

class TBevel : public QWidget {
    Q_OBJECT
public:
    enum Shape { Box, Frame, TopLine, BottomLine, LeftLine, RightLine, Spacer };
    explicit TBevel(QWidget* parent = nullptr);

    Shape shape = Box;
    bool raised = false;

protected:
    void paintEvent(QPaintEvent* e) override;
};

} // namespace tabulon::designer
