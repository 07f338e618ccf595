/*
 * Turns a count of seconds into the instrument's date and time fields: it splits the count into
 * whole days and a second of the day, then CivilFromDays turns the days into a date.
 */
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

// Years are counted from 1 March here, which puts a leap day at the end of a year.
CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;  // days from 0000-03-01 to 1970-01-01
  // Division truncates toward zero, so negative days are shifted first: day -1 gives era -1 and
  // day_of_era 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;                                        // [0, 146096]
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;  // [0, 399]
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  // Five months from March span 153 days; month 1 (April) starts at day (153 + 2) / 5 = 31.
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;                            // [0, 11]
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

void FillSetDateTimeRequest(std::int64_t unix_seconds, UldaProtocolMessage::SetDateTimeRequest* request) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  std::int64_t days = unix_seconds / kSecondsPerDay;
  std::int64_t second_of_day = unix_seconds % kSecondsPerDay;
  // Before 1970 the remainder is negative: -1 becomes second 86399 of day -1, 1969-12-31 23:59:59.
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  request->set_year(static_cast<std::uint32_t>(date.year));
  request->set_month(date.month - 1);
  request->set_day(date.day);
  request->set_hour(static_cast<std::uint32_t>(second_of_day / 3600));
  request->set_minute(static_cast<std::uint32_t>(second_of_day / 60 % 60));
  request->set_second(static_cast<std::uint32_t>(second_of_day % 60));
}

}  // namespace Oskavel
