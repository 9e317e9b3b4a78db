// Per-call costs of the number text, the number parser and the in-memory
// conversion of a record.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "numbers/number_text.h"
#include "numbers/number_text_detail.h"
#include "numbers/scale.h"
#include "record/csv.h"
#include "record/header.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

rec2csv::header_values example_values() { return {0.0, 0.5, 1e-6, 0.02}; }

// The values of the example record, and as many again drawn over every
// exponent, so that neither short nor long expansions dominate.
const std::vector<double>& value_mix() {
  static const std::vector<double> values = [] {
    std::vector<double> mix;
    const std::string samples = read_file(REC2CSV_EXAMPLES "/RUN1.dat");
    const rec2csv::header_values h = example_values();
    for (std::size_t k = 0; k < rec2csv::sample_count; ++k) {
      mix.push_back(
          rec2csv::scale_y(h, static_cast<unsigned char>(samples[k])));
      mix.push_back(rec2csv::scale_x(h, k));
    }
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i < 1024; ++i) {
      const std::uint64_t bits =
          (random() & ~(std::uint64_t{0x7ff} << 52)) | (random() % 2047) << 52;
      double value;
      std::memcpy(&value, &bits, sizeof value);
      mix.push_back(value);
    }
    return mix;
  }();
  return values;
}

template <std::size_t (*format)(double, char*)>
void format_values(benchmark::State& state) {
  const std::vector<double>& values = value_mix();
  char text[32];
  // The functions live in another translation unit, so no call can be
  // optimised away; only the results are kept alive.
  for (auto _ : state) {
    for (double v : values) benchmark::DoNotOptimize(format(v, text));
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(values.size()));
}

std::size_t to_chars_15(double value, char* text) {
  return static_cast<std::size_t>(
      std::to_chars(text, text + 32, value, std::chars_format::scientific, 15)
          .ptr -
      text);
}

void BM_format_scientific(benchmark::State& state) {
  format_values<rec2csv::format_scientific>(state);
}
void BM_format_scientific_exact(benchmark::State& state) {
  format_values<rec2csv::format_scientific_exact>(state);
}
void BM_to_chars_scientific_15(benchmark::State& state) {
  format_values<to_chars_15>(state);
}
// The fastest repetition is the one least disturbed by the rest of the
// machine, so the ratios are taken from it.
double fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_format_scientific)->ComputeStatistics("min", fastest);
BENCHMARK(BM_format_scientific_exact)->ComputeStatistics("min", fastest);
BENCHMARK(BM_to_chars_scientific_15)->ComputeStatistics("min", fastest);

// The scaling of a record's 256 codes and 512 indices, for the example's
// header and for one whose x terms lie too far apart for the 64-bit sum.
const rec2csv::header_values scaling_headers[] = {{0.0, 0.5, 1e-6, 0.02},
                                                  {1000.0, 0.3, 1e-6, 0.017}};

template <typename Scale>
void scale_values(benchmark::State& state, Scale scale) {
  for (auto _ : state) {
    for (const rec2csv::header_values& h : scaling_headers) {
      for (int n = -128; n < 128; ++n) {
        benchmark::DoNotOptimize(scale(n, h.y_scale, -h.y_offset));
      }
      for (int n = 0; n < 512; ++n) {
        benchmark::DoNotOptimize(scale(n, h.x_step, h.x_origin));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 2 * (256 + 512));
}

// The converter's path: the terms prepared once per record, each value
// handed on apart, as the number text takes it.
void BM_scale_integer(benchmark::State& state) {
  rec2csv::scaling terms[2][2];
  for (int i = 0; i < 2; ++i) {
    const rec2csv::header_values& h = scaling_headers[i];
    terms[i][0] = rec2csv::prepare_scaling(h.y_scale, -h.y_offset);
    terms[i][1] = rec2csv::prepare_scaling(h.x_step, h.x_origin);
  }
  rec2csv::binary_value value;
  for (auto _ : state) {
    for (const auto& record : terms) {
      for (int n = -128; n < 128; ++n) {
        benchmark::DoNotOptimize(rec2csv::scale_binary(record[0], n, value));
        benchmark::DoNotOptimize(value);
      }
      for (int n = 0; n < 512; ++n) {
        benchmark::DoNotOptimize(rec2csv::scale_binary(record[1], n, value));
        benchmark::DoNotOptimize(value);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 2 * (256 + 512));
}
BENCHMARK(BM_scale_integer)->ComputeStatistics("min", fastest);

// The general 128-bit path alone.
void BM_scale_integer_exact(benchmark::State& state) {
  scale_values(
      state, [](int n, double a, double b) { return rec2csv::scale(n, a, b); });
}
BENCHMARK(BM_scale_integer_exact)->ComputeStatistics("min", fastest);

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
// The x87 unit, which the integer path replaced.
void BM_scale_x87(benchmark::State& state) {
  scale_values(state, [](int n, double a, double b) {
    return static_cast<double>(static_cast<long double>(n) * a + b);
  });
}
BENCHMARK(BM_scale_x87)->ComputeStatistics("min", fastest);
#endif

void BM_parse_real(benchmark::State& state) {
  const char* lines[] = {"0\r\n",
                         "0.5\r\n",
                         "1e-6\r\n",
                         "0.02\r\n",
                         "  -1.5 V\r\n",
                         "2.5D-3\r\n",
                         "1.7976931348623157e308\r\n"};
  for (auto _ : state) {
    for (const char* line : lines) {
      benchmark::DoNotOptimize(rec2csv::parse_real(line));
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::size(lines)));
}
BENCHMARK(BM_parse_real)->ComputeStatistics("min", fastest);

void BM_build_csv(benchmark::State& state) {
  const std::string bytes = read_file(REC2CSV_EXAMPLES "/RUN1.dat");
  rec2csv::sample_block samples;
  std::memcpy(samples, bytes.data(), sizeof samples);
  const rec2csv::header_values h = example_values();
  static rec2csv::csv_text text;
  for (auto _ : state) {
    rec2csv::build_csv(h, samples, text);
    benchmark::DoNotOptimize(text.length);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_build_csv)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
