#include "toolkit/timer.h"

#include <algorithm>

#include "toolkit/application.h"

namespace quillane::toolkit {

Timer::Timer(QObject* parent, int interval_ms) : QObject(parent) {
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (on_timer_) Guarded(on_timer_);
  });
  SetInterval(interval_ms);
}

void Timer::SetInterval(int interval_ms) {
  interval_ms_ = std::max(interval_ms, 0);
  if (interval_ms_ == 0)
    timer_.stop();
  else
    timer_.start(interval_ms_);  // start() on a running timer begins a new period
}

}  // namespace quillane::toolkit
