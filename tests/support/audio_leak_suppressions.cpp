// Leak-check suppressions for the headless test programs that start audio or voice. Linked into
// each such program as an object (the sanitizer runtime looks the function up by name, so a
// static library member would never be pulled in).

// SDL's audio start-up opens a D-Bus connection that libdbus keeps until the process ends; it is
// the system library's, not a leak of ours.
// GLib and GStreamer keep type data and caches (one 16 KiB GLib block among them) for the life of
// the process once voice has started them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
           "leak:libgst\nleak:libnice.so\nleak:libsrtp\nleak:libusrsctp\n";
}
