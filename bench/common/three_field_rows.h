// The rows of the three-field table that bench_kor and bench_pgsql fill
// (NAME, 20 characters; QTY, two decimals; NOTE, 120 characters): the same
// values on every call, so that the figures of both stay comparable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kor::bench {

// Twelve random capital letters and the row's number in eight digits: 20
// characters, unique, in random order.
std::string Name(long i);

// 0.00 to 199.99 in cents: QTY > 99 holds for about half the rows.
long QuantityCents(long i);

// Cents as QTY's text: "123.45".
std::string QuantityText(long cents);

// 120 characters starting with a random capital letter.
std::string Note(long i);

// The eight-digit number at the end of a name (-1 when it is shorter).
std::int64_t NameNumber(const char* name);

// A QTY text in cents.
std::int64_t Cents(const char* text);

// The absolute fetch workload: this many places, 1 to rows, the same on
// every call.
constexpr int kAbsoluteFetches = 200;
std::vector<long> AbsolutePositions(long rows);

}  // namespace kor::bench
