#pragma once

#include <QPushButton>

namespace billscan {

// A push button whose caption wraps at its blanks to fit the button, as the
// tall square folder button needs ("选 择  目 录" on two lines).
class QtWrapButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace billscan
