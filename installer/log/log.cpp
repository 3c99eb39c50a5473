#include "log.h"

#include "../platform.h"

namespace installer {

constinit log::Logger Log;

namespace log {

void Logger::record(Level level, std::string_view source, std::vector<Value> values) {
  platform::writeStdout(renderRecord(platform::localTime(), level, source, values));
}

}  // namespace log
}  // namespace installer
