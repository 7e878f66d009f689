#include "zemba/zemba_log.h"

#include "kelvo/zemba/singleton.h"

namespace zemba {

ZembaLog& ZembaLog::instance() { return SingletonLazy<ZembaLog>::instance(); }

void ZembaLog::set_sink(Sink sink) {
  has_sink_ = sink != nullptr;
  sink_.write(std::move(sink));
}

void ZembaLog::Write(LogLevel level, const char* text) const {
  if (const Sink sink = sink_.read()) sink(level, text);
}

}  // namespace zemba
