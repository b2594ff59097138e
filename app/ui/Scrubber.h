// The recording view's scrubber: a track with progress, a knob and a flag per marker. A drag
// shows the time under the pointer and seeks once, on release; a click seeks to the point.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tovik {

class Scrubber : public QWidget {
    Q_OBJECT
public:
    explicit Scrubber(QWidget* parent = nullptr);

    void setPosition(double seconds);
    void setDuration(double seconds);
    void setMarkers(std::vector<double> times);
    double position() const { return position_; }
    double duration() const { return duration_; }
    const std::optional<double>& dragging() const { return dragging_; }

    std::function<void(double)> onSeek = [](double) {};
    // What an arrow key or an accessibility increment seeks by, in seconds; the player clamps.
    static constexpr double step = 15;

    // x of a time for a width: width × clamp(t / duration, 0, 1), 0 without a duration.
    static double xOf(double seconds, double duration, double width);
    // "1:15, 3 markeringen" as the screen reader reads it.
    QString accessibleValue() const;

    QSize sizeHint() const override { return {320, 20}; }
    QSize minimumSizeHint() const override { return {80, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void dragTo(double x);
    void updateAccessibleValue();

    double position_ = 0;
    double duration_ = 0;
    std::vector<double> markers_;
    std::optional<double> dragging_;
};

}  // namespace tovik
