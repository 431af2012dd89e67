// Entry point of TolvaneServer. Until the application core lands it only reports its version.
#include <cstdio>

int main() {
  std::puts("TolvaneServer 2024.09.20");
  return 0;
}
