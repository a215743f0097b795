// Linked by missing_library_program at build time and never installed anywhere it is found.
extern "C" void kalvoren_gone() {}
