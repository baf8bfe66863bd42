// The run splitting that every PackBits-style encoder of the engine shares,
// over any kind of value (bytes, 16-bit units, one channel of a pixel, whole
// colour triples):
//   - a value that repeats at the start of a run becomes a repeat run of up
//     to 128 values (two equal values already make one);
//   - other values form a literal run of up to 128 values, ended where three
//     equal values begin; a pair inside a literal stays in it.
// The values policy answers Same(i, j) and receives Header(h) (h = 0..127: h
// + 1 literal values follow; h = -127..-1: one value repeated 1 - h times)
// and Value(i) for each value written.  Never more than one header per 128
// values, so a row of n values takes at most n + ceil(n / 128) slots.
#pragma once

template <class Values>
void RunEncode(Values &v, int n) {
  int i = 0;
  while (i < n) {
    if (i + 1 < n && v.Same(i, i + 1)) {
      int run = 2;
      while (i + run < n && run < 128 && v.Same(i, i + run)) ++run;
      v.Header(1 - run);
      v.Value(i);
      i += run;
      continue;
    }
    int len = 1;
    while (i + len < n && len < 128 &&
           !(i + len + 2 < n && v.Same(i + len, i + len + 1) && v.Same(i + len, i + len + 2)))
      ++len;
    v.Header(len - 1);
    for (int k = 0; k < len; ++k) v.Value(i + k);
    i += len;
  }
}
