// Linked into every unit test; read by ThreadSanitizer in its build and
// unused elsewhere.
//
// The tests' loopback servers run on cpp-httplib, a shared library that is
// not built with ThreadSanitizer: its own synchronisation (atomics, reference counts) is
// invisible to the sanitizer, which then reports the library's copies and
// compares between its worker threads as races. Our code stays checked.
// Likewise GLib, GIO, libsecret and libproxy: their own locks are
// invisible to it, so every handover between their threads (the session
// bus's thread, the pool behind a synchronous proxy lookup) shows as a race
// in a stack that passes through them.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n"
         "race:libglib-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libsecret-1.so\n"
         "race:libproxy.so\n"
         "race:libgiolibproxy.so\n"
         "race:libgiognomeproxy.so\n";
}
