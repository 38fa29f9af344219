#pragma once
// The wall-clock time where the user is, as people read it in a log line or
// a file name.
#include <string>

namespace ormelvik {

// Now in the local time zone, through strftime's `format`.
std::string LocalTimeNow(const char* format);

}  // namespace ormelvik
