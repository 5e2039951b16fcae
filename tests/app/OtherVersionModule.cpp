// A dialog module of another version of the program: its entry hands over no window system.
extern "C" __attribute__((visibility("default"))) void* apnora_window_system(const char*) { return nullptr; }
