import { describe, expect, it } from "vitest";
import { formatDate } from "./formatDate";

// Every expectation below is in local time; pin a zone with daylight saving.
process.env.TZ = "Europe/Berlin";

const march5 = () => new Date(2024, 2, 5, 14, 7, 9, 45);

describe("formatDate on 5 March 2024, 14:07:09", () => {
  it.each([
    ["YYYY-MM-DD", "2024-03-05"],
    ["HH:mm", "14:07"],
    ["hh:mm a", "02:07 pm"],
    ["h A", "2 PM"],
    ["DDDD", "065"],
    ["DDD", "65"],
    ["[Week] W", "Week 10"],
    ["E", "2"],
    ["d", "2"],
    ["Q", "1"],
    ["YY M D", "24 3 5"],
    ["Do", "5th"],
    ["ss s m H", "09 9 7 14"],
    ["[]YYYY", "2024"],
    ["[YYYY] YYYY", "YYYY 2024"],
    ["[note YYYY", "[note 2024"],
    ["Y G y", "Y G y"],
    ["ww w gggg", "10 10 2024"],
  ])("%j gives %j", (format, out) => {
    expect(formatDate(march5(), format)).toBe(out);
  });

  it("gives seconds and milliseconds since the epoch", () => {
    const d = march5();
    expect(formatDate(d, "X")).toBe(String(Math.floor(d.getTime() / 1000)));
    expect(formatDate(d, "x")).toBe(String(d.getTime()));
    expect(formatDate(new Date(Date.UTC(2024, 2, 5, 13, 7, 9, 999)), "X x")).toBe("1709644029 1709644029999");
  });

  const english = new Intl.DateTimeFormat().resolvedOptions().locale.startsWith("en");
  it.skipIf(!english)("names months and weekdays in the page's locale", () => {
    expect(formatDate(march5(), "dddd, MMMM Do (ddd dd, MMM)")).toBe("Tuesday, March 5th (Tue Tu, Mar)");
  });
});

describe("formatDate edge dates", () => {
  it.each([
    ["ISO year ahead", new Date(2024, 11, 30), "GGGG-[W]WW", "2025-W01"],
    ["ISO year behind", new Date(2021, 0, 1), "GGGG-[W]WW", "2020-W53"],
    ["last day of a leap year", new Date(2024, 11, 31), "DDDD", "366"],
    ["day after spring forward", new Date(2024, 2, 31, 12), "DDD", "91"],
    ["after autumn change", new Date(2024, 9, 28, 0, 30), "DDD HH:mm", "302 00:30"],
    ["midnight on a 12-hour clock", new Date(2024, 0, 1, 0, 5), "hh:mm A", "12:05 AM"],
    ["noon", new Date(2024, 0, 1, 12, 0), "h a", "12 pm"],
    ["Sunday", new Date(2024, 2, 10), "d E", "0 7"],
    ["small year", new Date(new Date(2024, 0, 1).setFullYear(33)), "YYYY YY", "0033 33"],
  ])("%s", (_name, date, format, out) => {
    expect(formatDate(date as Date, format)).toBe(out);
  });

  it.each([
    [1, "1st"], [2, "2nd"], [3, "3rd"], [4, "4th"], [11, "11th"], [12, "12th"], [13, "13th"],
    [21, "21st"], [22, "22nd"], [23, "23rd"], [30, "30th"], [31, "31st"],
  ])("day %i is %s", (day, text) => {
    expect(formatDate(new Date(2024, 0, day), "Do")).toBe(text);
  });
});
