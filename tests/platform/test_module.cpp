// A module the loading tests open by name.
#define ORV_TEST_EXPORT extern "C" __attribute__((visibility("default")))

ORV_TEST_EXPORT int OrvTestAdd(int a, int b) { return a + b; }
ORV_TEST_EXPORT int OrvTestAnswer() { return 42; }
