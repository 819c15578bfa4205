// A timer with an Interval: 0 stops it, a positive period starts a fresh
// period (also when the timer was running). The handler runs guarded.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace quillane::toolkit {

class Timer : public QObject {
  Q_OBJECT

 public:
  explicit Timer(QObject* parent, int interval_ms = 0);

  // 0 (or less) stops the timer; a period starts it afresh.
  void SetInterval(int interval_ms);
  int Interval() const { return interval_ms_; }
  bool IsActive() const { return timer_.isActive(); }

  void SetOnTimer(std::function<void()> handler) { on_timer_ = std::move(handler); }

 private:
  QTimer timer_;
  int interval_ms_ = 0;
  std::function<void()> on_timer_;
};

}  // namespace quillane::toolkit
