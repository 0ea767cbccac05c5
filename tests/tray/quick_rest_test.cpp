// When a quick page at rest is loaded afresh in a new web process, and what it held meanwhile.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tray/quick_rest.hpp"

namespace {

using plasketon_tray::quick_rest::Kept;
using plasketon_tray::quick_rest::Plan;

// One step of the window's life, and what the plan says to it.
struct Step {
  enum Kind { Shown, Hidden, TimerFires, Answers } kind;
  bool visible = false;  // TimerFires, Answers: whether the window is shown then
  bool holds = true;     // Answers: the page answered with what it holds (not busy)
  int which = -1;        // TimerFires: which timer, Answers: which request (-1: the last one)
};

const Step shown{Step::Shown};
const Step hidden{Step::Hidden};
Step fires(bool visible = false, int timer = -1) { return {Step::TimerFires, visible, true, timer}; }
Step answers(bool holds = true, bool visible = false, int request = -1) {
  return {Step::Answers, visible, holds, request};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  bool asked;    // the page was asked to rest at the last timer
  bool renewed;  // the page is loaded afresh at the last answer
};

// Runs the steps; whether the last timer asked the page, and whether the last answer renews it.
std::pair<bool, bool> run(const std::vector<Step>& steps) {
  Plan plan;
  std::vector<std::uint64_t> timers, requests;
  bool asked = false, renewed = false;
  for (const auto& step : steps) {
    switch (step.kind) {
      case Step::Shown: plan.shown(); break;
      case Step::Hidden: timers.push_back(plan.hidden()); break;
      case Step::TimerFires: {
        auto timer = step.which < 0 ? timers.back() : timers.at(step.which);
        auto request = plan.due(timer, step.visible);
        asked = request.has_value();
        if (request) requests.push_back(*request);
        break;
      }
      case Step::Answers: {
        auto request = requests.empty() ? 0 : step.which < 0 ? requests.back() : requests.at(step.which);
        renewed = plan.answered(request, step.holds, step.visible);
        break;
      }
    }
  }
  return {asked, renewed};
}

TEST(QuickRest, LoadsThePageAfreshOnlyAfterUseOnceHiddenThroughoutAndWithNothingRunning) {
  const std::vector<Case> cases = {
      {"used, hidden, left alone", {shown, hidden, fires(), answers()}, true, true},
      {"never shown since it was loaded", {hidden, fires(), answers()}, false, false},
      {"shown again before the timer", {shown, hidden, shown, fires(false, 0)}, false, false},
      {"an earlier timer after a second hide", {shown, hidden, shown, hidden, fires(false, 0)}, false, false},
      {"the timer of the second hide", {shown, hidden, shown, hidden, fires()}, true, false},
      {"the window shown when the timer fires", {shown, hidden, fires(true)}, false, false},
      {"the page is busy (dictation, a download)", {shown, hidden, fires(), answers(false)}, true, false},
      {"shown while the page answers", {shown, hidden, fires(), shown, answers()}, true, false},
      {"visible when the answer comes", {shown, hidden, fires(), answers(true, true)}, true, false},
      {"an answer to an older request",
       {shown, hidden, fires(), shown, hidden, fires(), answers(true, false, 0)},
       true,
       false},
      {"one answer renews once", {shown, hidden, fires(), answers(), answers()}, true, false},
      {"not again until shown after a renewal", {shown, hidden, fires(), answers(), hidden, fires()}, false, true},
      {"again once used after a renewal",
       {shown, hidden, fires(), answers(), shown, hidden, fires(), answers()},
       true,
       true},
  };
  for (const auto& c : cases) {
    auto [asked, renewed] = run(c.steps);
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(renewed, c.renewed) << c.name;
  }
}

TEST(QuickRest, WhatThePageHeldIsTakenOnce) {
  Kept kept;
  EXPECT_TRUE(kept.take().is_null());
  kept.keep(nlohmann::json{{"note", {{"title", "Plan"}, {"text", "the words"}}}, {"modeIndex", 1}});
  kept.keep(nlohmann::json{{"note", {{"title", "Plan"}, {"text", "the last words"}}}, {"modeIndex", 0}});
  auto taken = kept.take();
  EXPECT_EQ(taken.dump(), R"({"modeIndex":0,"note":{"text":"the last words","title":"Plan"}})");
  EXPECT_TRUE(kept.take().is_null());
}

}  // namespace
