// Keeps the library's static objects from being destroyed. A host may exit while a mode runs, and
// our threads go on until the process is gone. Singleton covers our own objects, but asio's headers
// bring more, such as the categories of its error codes, and GCC has no switch for this. So the
// linker sends here every destructor that this library, and only this library, registers for exit.

using Destructor = void (*)(void*);

extern "C" int __real___cxa_atexit(Destructor destructor, void* object, void* library);

// std::ios_base::Init::~Init. The last one to run flushes the host's standard streams.
extern "C" void ReleaseStandardStreams(void*) asm("_ZNSt8ios_base4InitD1Ev");

extern "C" int __wrap___cxa_atexit(Destructor destructor, void* object, void* library) {
  // A function given to std::atexit comes without an object.
  const bool wanted = object == nullptr || destructor == &ReleaseStandardStreams;
  return wanted ? __real___cxa_atexit(destructor, object, library) : 0;
}
