// The signature table of the expression language: the one source for the
// name, number, operand count, check mode and value types of every operator
// and function. The compiler's rows and the executor's routine table are both
// generated from it. The function number of a row is its position from 1 and
// is stored in P-code: do not reorder, insert or remove rows.
#pragma once

// Value-type sets used as parameter types: 31 any, 27 any but logical,
// 3 string or number.
// X(number, name, routine, operand count, check mode, result type, parameter types...)
#define KOR_EXPR_SIGNATURES(X)                      \
  X(1, "AND", And, 2, 0, 4, 4, 4)                   \
  X(2, "OR", Or, 2, 0, 4, 4, 4)                     \
  X(3, "EQ", Eq, 2, 1, 4, 31, 31)                   \
  X(4, "NE", Ne, 2, 1, 4, 31, 31)                   \
  X(5, "LE", Le, 2, 1, 4, 27, 27)                   \
  X(6, "GE", Ge, 2, 1, 4, 27, 27)                   \
  X(7, "LT", Lt, 2, 1, 4, 27, 27)                   \
  X(8, "GT", Gt, 2, 1, 4, 27, 27)                   \
  X(9, "ADD", Add, 2, 2, 3, 3, 3)                   \
  X(10, "SUB", Sub, 2, 0, 2, 2, 2)                  \
  X(11, "MUL", Mul, 2, 0, 2, 2, 2)                  \
  X(12, "DIV", Div, 2, 0, 2, 2, 2)                  \
  X(13, "MOD", Mod, 2, 0, 2, 2, 2)                  \
  X(14, "NT", Nt, 1, 0, 4, 4)                       \
  X(15, "NEG", Neg, 1, 0, 2, 2)                     \
  X(16, "LEFT", Left, 2, 0, 1, 1, 2)                \
  X(17, "RIGHT", Right, 2, 0, 1, 1, 2)              \
  X(18, "ABS", Abs, 1, 0, 2, 2)                     \
  X(19, "ASC", Asc, 1, 0, 2, 1)                     \
  X(20, "CHR", Chr, 1, 0, 1, 2)                     \
  X(21, "INT", Int, 1, 0, 2, 2)                     \
  X(22, "VAL", Val, 1, 0, 2, 1)                     \
  X(23, "SIN", Sin, 1, 0, 2, 2)                     \
  X(24, "COS", Cos, 1, 0, 2, 2)                     \
  X(25, "TAN", Tan, 1, 0, 2, 2)                     \
  X(26, "EXP", Exp, 1, 0, 2, 2)                     \
  X(27, "LOG", Log, 1, 0, 2, 2)                     \
  X(28, "SQRT", Sqrt, 1, 0, 2, 2)                   \
  X(29, "DTOC", Dtoc, 1, 0, 1, 16)                  \
  X(30, "HOUR", Hour, 1, 0, 2, 8)                   \
  X(31, "MINT", Mint, 1, 0, 2, 8)                   \
  X(32, "MONTH", Month, 1, 0, 2, 16)                \
  X(33, "TIME", Time, 0, 0, 8)                      \
  X(34, "SEC", Sec, 1, 0, 2, 8)                     \
  X(35, "TTOC", Ttoc, 1, 0, 1, 8)                   \
  X(36, "YEAR", Year, 1, 0, 2, 16)                  \
  X(37, "AT", At, 2, 0, 2, 1, 1)                    \
  X(38, "LEN", Len, 1, 0, 2, 1)                     \
  X(39, "REPLICATE", Replicate, 2, 0, 1, 1, 2)      \
  X(40, "SPACE", Space, 1, 0, 1, 2)                 \
  X(41, "CDOW", Cdow, 1, 0, 1, 16)                  \
  X(42, "CMONTH", Cmonth, 1, 0, 1, 16)              \
  X(43, "CTOT", Ctot, 1, 0, 8, 1)                   \
  X(44, "DATE", Date, 0, 0, 16)                     \
  X(45, "DAY", Day, 1, 0, 2, 16)                    \
  X(46, "CTOD", Ctod, 1, 0, 16, 1)                  \
  X(47, "DOW", Dow, 1, 0, 2, 16)                    \
  X(48, "MID", Mid, 3, 0, 1, 1, 2, 2)               \
  X(49, "MID", Mid, 2, 0, 1, 1, 2)                  \
  X(50, "ROUND", Round, 2, 0, 2, 2, 2)              \
  X(51, "ROUND", Round, 1, 0, 2, 2)                 \
  X(52, "STR", Str, 3, 0, 1, 2, 2, 2)               \
  X(53, "STR", Str, 2, 0, 1, 2, 2)                  \
  X(54, "ADATE", Adate, 2, 0, 16, 16, 2)            \
  X(55, "CDATE", Cdate, 2, 0, 2, 16, 16)            \
  X(56, "LOG10", Log10, 1, 0, 2, 2)                 \
  X(57, "NOT", Not, 1, 0, 2, 2)                     \
  X(58, "BREC", Brec, 2, 2, 31, 31, 31)             \
  X(59, "IF", If, 3, 3, 31, 4, 31, 31)              \
  X(60, "ATIME", Atime, 2, 0, 8, 8, 2)              \
  X(61, "CTIME", Ctime, 3, 0, 2, 8, 8, 2)           \
  X(62, "CTIME", Ctime, 2, 0, 2, 8, 8)              \
  X(63, "LIKE", Like, 2, 0, 4, 1, 1)                \
  X(64, "BETWEEN", Between, 3, 1, 4, 27, 27, 27)    \
  X(65, "IN", In, 2, 1, 4, 27, 27)                  \
  X(66, "IN", In, 3, 1, 4, 27, 27, 27)              \
  X(67, "IN", In, 4, 1, 4, 27, 27, 27, 27)          \
  X(68, "IN", In, 5, 1, 4, 27, 27, 27, 27, 27)      \
  X(69, "COUNT", AggregateNumber, 1, 0, 2, 31)      \
  X(70, "ACOUNT", AggregateNumber, 1, 0, 2, 31)     \
  X(71, "SUM", AggregateNumber, 1, 0, 2, 2)         \
  X(72, "ASUM", AggregateNumber, 1, 0, 2, 2)        \
  X(73, "AVG", AggregateNumber, 1, 0, 2, 2)         \
  X(74, "AAVG", AggregateNumber, 1, 0, 2, 2)        \
  X(75, "MIN", AggregateValue, 1, 2, 27, 27)        \
  X(76, "AMIN", AggregateValue, 1, 2, 27, 27)       \
  X(77, "MAX", AggregateValue, 1, 2, 27, 27)        \
  X(78, "AMAX", AggregateValue, 1, 2, 27, 27)
