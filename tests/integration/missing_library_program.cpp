// A program that needs a library no system has: the loader refuses to start it.
extern "C" void kalvoren_gone();
int main() {
  kalvoren_gone();
  return 0;
}
