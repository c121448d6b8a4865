/*
 * Formats the batch's time and status lines by writing ASCII with snprintf into a stack buffer and
 * widening it onto the result. Neither function keeps state, so both can be called at any point of
 * a run.
 */
#include "app/BatchText.h"

#include <cstdio>

plat::WString FormatElapsedTime(float seconds, const char16_t* prefix) {
  plat::WString out = prefix ? prefix : u"";
  char text[64];
  // Negative seconds and NaN, for which every comparison is false, both become 0, giving "0.0s".
  if (!(seconds >= 0.0f)) seconds = 0.0f;
  if (seconds < 60.0f) {
    std::snprintf(text, sizeof text, "%.1fs", static_cast<double>(seconds));
    return out + plat::Widen(text);
  }
  // Truncates, so 3725.4 seconds gives 62 whole minutes.
  const int64_t wholeMinutes = static_cast<int64_t>(seconds * (1.0f / 60.0f));
  int64_t minutes = wholeMinutes;
  // With 62 minutes this writes "1h" and keeps 2 minutes for the text below.
  if (minutes >= 60) {
    std::snprintf(text, sizeof text, "%lldh", static_cast<long long>(minutes / 60));
    out += plat::Widen(text);
    minutes %= 60;
  }
  // The seconds come from the unreduced minute count: 3725.4 - 3720 leaves 5.4, truncated to 5, so
  // the line reads "1h2m5s". The clamp below keeps float rounding from printing a negative count.
  const int64_t rest = static_cast<int64_t>(seconds - 60.0f * static_cast<float>(wholeMinutes));
  std::snprintf(text, sizeof text, "%lldm%llds", static_cast<long long>(minutes),
                static_cast<long long>(rest < 0 ? 0 : rest));
  return out + plat::Widen(text);
}

plat::WString FormatBatchStatus(int32_t converted, int32_t total, int32_t failed) {
  plat::WString status;
  char text[96];
  // The plural follows total, not converted: (3, 5, 2) gives " Converted 3 out of 5 files, 2 files
  // skipped!", while (0, 5, 2) starts at "2 files skipped" with no comma, and (0, 5, 0) returns an
  // empty text without "!".
  if (converted > 0) {
    std::snprintf(text, sizeof text, " Converted %d out of %d file%s", converted, total,
                  total == 1 ? "" : "s");
    status += plat::Widen(text);
  }
  if (failed > 0) {
    std::snprintf(text, sizeof text, "%s%d file%s skipped", converted > 0 ? ", " : "", failed,
                  failed == 1 ? "" : "s");
    status += plat::Widen(text);
  }
  if (!status.empty()) status += u"!";
  return status;
}
