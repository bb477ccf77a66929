// Microseconds to redact a text holding no credential and one holding a few,
// for 10, 100 and 1,000 registered credentials (each with its encoded forms)
// and texts of 1 KiB, 64 KiB and 1 MiB, beside a baseline run alongside: the
// same forms looked for one search each (std::string::find, form by form,
// longest first), as the redactor did before it looked for encoded forms.
// The ratio is baseline / ours; above 1, ours is faster.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tarn_agents/platform/common/detail/secret_forms.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"

namespace common = tarn_agents::common;

namespace {

template <class Operation>
double micros_per_call(Operation operation) {
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double, std::micro> elapsed{};
  do {
    operation();
    ++calls;
    elapsed = std::chrono::steady_clock::now() - start;
  } while (elapsed.count() < 200000 && calls < 100000);
  return elapsed.count() / calls;
}

std::string one_find_per_form(const std::vector<std::string>& forms, std::string text) {
  for (const auto& form : forms) {
    for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + common::REDACTED_SECRET.size())) {
      text.replace(at, form.size(), common::REDACTED_SECRET);
    }
  }
  return text;
}

// Ordinary text: words, numbers, JSON punctuation, some base64.
std::string ordinary_text(std::size_t size) {
  const std::string piece =
      R"({"error": {"message": "The model is overloaded, try again in 20 s", "code": 529}} request-id 7f3a9c )"
      "QmVhcmVyOmFub3RoZXIgdGV4dA== ";
  std::string text;
  while (text.size() < size) text += piece;
  text.resize(size);
  return text;
}

}  // namespace

int main() {
  std::vector<std::string> forms;
  std::size_t registered = 0;
  std::size_t sink = 0;
  std::printf("%-10s %-9s %-10s %12s %12s %8s\n", "secrets", "text", "findings", "ours us", "baseline us", "ratio");
  for (std::size_t target : {10u, 100u, 1000u}) {
    for (; registered < target; ++registered) {
      const std::string secret = "sk-bench/" + std::to_string(registered) + "+Zq9xT4pLm2Wc8vN";
      common::register_secret(secret);
      for (auto& form : common::detail::secret_forms(secret)) forms.push_back(std::move(form));
    }
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (std::size_t size : {std::size_t{1} << 10, std::size_t{64} << 10, std::size_t{1} << 20}) {
      for (bool with_findings : {false, true}) {
        std::string text = ordinary_text(size);
        if (with_findings) {
          const std::string secret = "sk-bench/7+Zq9xT4pLm2Wc8vN";
          for (std::size_t at = 0; at + 100 < size; at += size / 4) text.replace(at, secret.size(), secret);
        }
        const double ours = micros_per_call([&] { sink += common::redact_secrets(text).size(); });
        const double baseline = micros_per_call([&] { sink += one_find_per_form(forms, text).size(); });
        std::printf("%-10zu %-9zu %-10s %12.1f %12.1f %8.2f\n", target, size, with_findings ? "4" : "none", ours,
                    baseline, baseline / ours);
      }
    }
  }
  return sink == 0;
}
