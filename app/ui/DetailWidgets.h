// The small widgets that the recording view's parts share: plain-text labels and progress bars.
#pragma once

#include <optional>

class QLabel;
class QProgressBar;
class QWidget;

namespace tovik {

// A wrapping label of plain text, `pointDelta` points off the default size, in the secondary colour on request.
QLabel* plainLabel(QWidget* parent, double pointDelta = 0, bool secondary = false);
QProgressBar* progressBar(QWidget* parent);
// A fraction from 0 to 1, or a bar that runs without an end when none is known.
void setFraction(QProgressBar* bar, const std::optional<double>& fraction);

}  // namespace tovik
