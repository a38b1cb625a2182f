#include <cstdio>
int main() {
  std::puts("Morvast");
  return 0;
}
