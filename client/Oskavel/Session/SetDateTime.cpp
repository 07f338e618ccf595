#include "Oskavel/Session/SetDateTime.h"

#include "API/Message/ClientMessages.pb.h"

namespace Oskavel {

namespace {

// Proleptic Gregorian calendar date of a day count since 1970-01-01, computed
// in whole 400-year eras so that it needs neither the C library's time zone
// state nor a 32-bit time.
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;  // days from 0000-03-01 to 1970-01-01
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;                                        // [0, 146096]
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // [0, 399]
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // [0, 365]
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;                            // [0, 11]
  const auto day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

void FillSetDateTimeRequest(std::int64_t unixSeconds, UldaProtocolMessage::SetDateTimeRequest* request) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  std::int64_t days = unixSeconds / kSecondsPerDay;
  std::int64_t secondOfDay = unixSeconds % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  request->set_year(static_cast<std::uint32_t>(date.year));
  request->set_month(date.month - 1);
  request->set_day(date.day);
  request->set_hour(static_cast<std::uint32_t>(secondOfDay / 3600));
  request->set_minute(static_cast<std::uint32_t>(secondOfDay / 60 % 60));
  request->set_second(static_cast<std::uint32_t>(secondOfDay % 60));
}

}  // namespace Oskavel
