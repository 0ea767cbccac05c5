/** Moment-style date formatting in local time. */

interface Names {
  monthsLong: string[];
  monthsShort: string[];
  weekdaysLong: string[];
  weekdaysShort: string[];
}

const namesByLocale = new Map<string, Names>();

function localeNames(): Names {
  const locale = new Intl.DateTimeFormat().resolvedOptions().locale;
  let names = namesByLocale.get(locale);
  if (names) return names;
  const fmt = (opts: Intl.DateTimeFormatOptions) =>
    new Intl.DateTimeFormat(locale, { ...opts, timeZone: "UTC" });
  const monthLong = fmt({ month: "long" });
  const monthShort = fmt({ month: "short" });
  const dayLong = fmt({ weekday: "long" });
  const dayShort = fmt({ weekday: "short" });
  const months = Array.from({ length: 12 }, (_, m) => new Date(Date.UTC(2024, m, 15)));
  // 7 January 2024 is a Sunday.
  const days = Array.from({ length: 7 }, (_, d) => new Date(Date.UTC(2024, 0, 7 + d)));
  names = {
    monthsLong: months.map((d) => monthLong.format(d)),
    monthsShort: months.map((d) => monthShort.format(d)),
    weekdaysLong: days.map((d) => dayLong.format(d)),
    weekdaysShort: days.map((d) => dayShort.format(d)),
  };
  namesByLocale.set(locale, names);
  return names;
}

const pad = (n: number, width: number) => String(n).padStart(width, "0");

/** Day of the year counted in local calendar days, so a daylight-saving change does not shift it. */
function dayOfYear(d: Date): number {
  const start = new Date(d.getFullYear(), 0, 1);
  const day = new Date(d.getFullYear(), d.getMonth(), d.getDate());
  return Math.round((day.getTime() - start.getTime()) / 86_400_000) + 1;
}

/** ISO 8601 week and week-numbering year: those of the Thursday of the date's week. */
function isoWeek(d: Date): { week: number; year: number } {
  const mondayBased = (d.getDay() + 6) % 7;
  const thursday = new Date(d.getFullYear(), d.getMonth(), d.getDate() - mondayBased + 3);
  return { week: Math.floor((dayOfYear(thursday) - 1) / 7) + 1, year: thursday.getFullYear() };
}

function ordinal(n: number): string {
  const tens = n % 100;
  if (tens >= 11 && tens <= 13) return n + "th";
  switch (n % 10) {
    case 1: return n + "st";
    case 2: return n + "nd";
    case 3: return n + "rd";
    default: return n + "th";
  }
}

type Token = [string, (d: Date) => string];

const hour12 = (d: Date) => d.getHours() % 12 || 12;

const tokens: Token[] = [
  ["YYYY", (d) => pad(d.getFullYear(), 4)],
  ["YY", (d) => pad(((d.getFullYear() % 100) + 100) % 100, 2)],
  ["Q", (d) => String(Math.floor(d.getMonth() / 3) + 1)],
  ["MMMM", (d) => localeNames().monthsLong[d.getMonth()]],
  ["MMM", (d) => localeNames().monthsShort[d.getMonth()]],
  ["MM", (d) => pad(d.getMonth() + 1, 2)],
  ["M", (d) => String(d.getMonth() + 1)],
  ["DDDD", (d) => pad(dayOfYear(d), 3)],
  ["DDD", (d) => String(dayOfYear(d))],
  ["Do", (d) => ordinal(d.getDate())],
  ["DD", (d) => pad(d.getDate(), 2)],
  ["D", (d) => String(d.getDate())],
  ["dddd", (d) => localeNames().weekdaysLong[d.getDay()]],
  ["ddd", (d) => localeNames().weekdaysShort[d.getDay()]],
  ["dd", (d) => localeNames().weekdaysShort[d.getDay()].slice(0, 2)],
  ["d", (d) => String(d.getDay())],
  ["E", (d) => String(((d.getDay() + 6) % 7) + 1)],
  ["WW", (d) => pad(isoWeek(d).week, 2)],
  ["W", (d) => String(isoWeek(d).week)],
  ["ww", (d) => pad(isoWeek(d).week, 2)],
  ["w", (d) => String(isoWeek(d).week)],
  ["GGGG", (d) => pad(isoWeek(d).year, 4)],
  ["gggg", (d) => pad(isoWeek(d).year, 4)],
  ["HH", (d) => pad(d.getHours(), 2)],
  ["H", (d) => String(d.getHours())],
  ["hh", (d) => pad(hour12(d), 2)],
  ["h", (d) => String(hour12(d))],
  ["mm", (d) => pad(d.getMinutes(), 2)],
  ["m", (d) => String(d.getMinutes())],
  ["ss", (d) => pad(d.getSeconds(), 2)],
  ["s", (d) => String(d.getSeconds())],
  ["A", (d) => (d.getHours() < 12 ? "AM" : "PM")],
  ["a", (d) => (d.getHours() < 12 ? "am" : "pm")],
  ["X", (d) => String(Math.floor(d.getTime() / 1000))],
  ["x", (d) => String(d.getTime())],
];

const bracketed = /\[([^\]]*)\]/y;

export function formatDate(moment: Date, format: string): string {
  let out = "";
  let i = 0;
  scan: while (i < format.length) {
    bracketed.lastIndex = i;
    const lit = bracketed.exec(format);
    if (lit) {
      out += lit[1];
      i += lit[0].length;
      continue;
    }
    for (const [token, render] of tokens) {
      if (format.startsWith(token, i)) {
        out += render(moment);
        i += token.length;
        continue scan;
      }
    }
    out += format[i];
    i += 1;
  }
  return out;
}
