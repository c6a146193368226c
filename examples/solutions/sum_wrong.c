/* A wrong solution of the sum problem: its loop stops one number early, so it is right only
   when the last number is 0. */
#include <stdio.h>

int main(void) {
  int n = 0;
  long long sum = 0;
  if (scanf("%d", &n) != 1) return 1;
  for (int i = 0; i < n - 1; ++i) {
    long long x;
    if (scanf("%lld", &x) != 1) return 1;
    sum += x;
  }
  printf("%lld\n", sum);
  return 0;
}
