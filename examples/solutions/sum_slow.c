/* A slow solution of the sum problem: it adds each number one unit at a time, which is right
   but takes seconds when the numbers are large. */
#include <stdio.h>

int main(void) {
  int n = 0;
  volatile long long sum = 0; /* Volatile: the compiler must not fold the counting loops. */
  if (scanf("%d", &n) != 1) return 1;
  for (int i = 0; i < n; ++i) {
    long long x;
    if (scanf("%lld", &x) != 1) return 1;
    for (long long k = 0; k < x; ++k) sum = sum + 1;
    for (long long k = 0; k > x; --k) sum = sum - 1;
  }
  printf("%lld\n", (long long)sum);
  return 0;
}
