/*
 * Checks the agent API's wire format in both directions. api::write turns each Call into the exact
 * JSON bytes sent, with the op name first and absent optionals as null. api::read_error accepts
 * only the listed error body shapes and returns nothing for the rest.
 */
#include "agents/api.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace {

namespace api = plasketon_agents::api;

// Flags a failed write and returns an empty string, so the comparison that follows fails too
// instead of the test stopping.
std::string bytes(const api::Call& call) {
  auto written = api::write(call);
  EXPECT_TRUE(written.has_value());
  return written.value_or("");
}

TEST(ApiCall, RequestBytes) {
  EXPECT_EQ(bytes(api::ReadNote{"Inbox/a.md"}), R"({"op":"read_note","path":"Inbox/a.md"})");
  // An empty optional is written as null, not left out.
  EXPECT_EQ(bytes(api::SaveNote{"Inbox/a.md", "hi", std::nullopt}),
            R"({"op":"save_note","path":"Inbox/a.md","content":"hi","base":null})");
  EXPECT_EQ(bytes(api::SaveNote{"a.md", "x", "old"}), R"({"op":"save_note","path":"a.md","content":"x","base":"old"})");
  EXPECT_EQ(bytes(api::CreateNote{"", "Untitled", std::nullopt}),
            R"({"op":"create_note","dir":"","title":"Untitled","body":null})");
  EXPECT_EQ(bytes(api::CreateNote{"Daily", "Caf\xC3\xA9 \"x\"", "line\n\ttab\x01"}),
            "{\"op\":\"create_note\",\"dir\":\"Daily\",\"title\":\"Caf\xC3\xA9 \\\"x\\\"\","
            "\"body\":\"line\\n\\ttab\\u0001\"}");
}

TEST(ApiCall, OtherOperations) {
  EXPECT_EQ(bytes(api::Info{}), R"({"op":"info"})");
  EXPECT_EQ(bytes(api::TrashEmpty{}), R"({"op":"trash_empty"})");
  EXPECT_EQ(bytes(api::Search{"q", std::nullopt}), R"({"op":"search","query":"q","k":null})");
  EXPECT_EQ(bytes(api::Search{"q", 5}), R"({"op":"search","query":"q","k":5})");
  EXPECT_EQ(bytes(api::Graph{true}), R"({"op":"graph","notes_only":true})");
  // The largest 64-bit unsigned value appears digit for digit, so ids are not rounded through a
  // double.
  EXPECT_EQ(bytes(api::UndoMove{18446744073709551615ull}), R"({"op":"undo_move","id":18446744073709551615})");
  EXPECT_EQ(bytes(api::MovePath{"a", "b"}), R"({"op":"move_path","path":"a","to":"b"})");
  EXPECT_EQ(bytes(api::Passage{"n", "h", 3}), R"({"op":"passage","note_id":"n","heading_path":"h","max_chars":3})");
  EXPECT_EQ(bytes(api::Usage{30}), R"({"op":"usage","days":30})");
  // A NaN min_relevance is written as null, since JSON has no NaN.
  plasketon_core::index::SearchQuery query{"q", 3, std::nullopt, false, {"t"}, std::nan(""), true};
  EXPECT_EQ(bytes(api::Query{query}),
            R"({"op":"query","query":{"query":"q","k":3,"folder":null,"include_history":false,"tags":["t"],)"
            R"("min_relevance":null,"expand":true}})");
  plasketon_core::NewMemory memory{"c", std::nullopt, std::nullopt, {}, {"l"}, std::nullopt, std::nullopt};
  EXPECT_EQ(bytes(api::WriteMemory{memory}),
            R"({"op":"write_memory","memory":{"content":"c","title":null,"kind":null,"tags":[],"links":["l"],)"
            R"("importance":null,"subfolder":null}})");
  // op gives the operation name without writing a request.
  EXPECT_EQ(api::op(api::ModelDownload{}), "model_download");
  EXPECT_EQ(api::op(api::RenameToTitle{"p"}), "rename_to_title");
}

TEST(ApiCall, TextThatIsNotUtf8IsTheWritersError) {
  // The byte 0xFF cannot start a UTF-8 sequence, so writing fails with a non-empty message instead
  // of sending the text.
  auto written = api::write(api::ReadNote{"\xFF.md"});
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(written.error().text().empty());
}

TEST(ApiError, BodyForms) {
  const api::ApiError gone{api::ErrorKind::not_found, "gone"};
  // These bodies are accepted: an object in either key order, an object with extra keys, one whose
  // kind is a one-key object, and a two-item array. A missing or unknown kind, wrong case, a
  // repeated key, a non-string error, arrays of other lengths and text that is not JSON are
  // rejected.
  const struct {
    const char* body;
    std::optional<api::ApiError> expected;
  } cases[] = {
      {R"({"kind":"not_found","error":"gone"})", gone},
      {R"({"error":"gone","kind":"not_found"})", gone},
      {R"({"error":"gone","kind":"not_found","extra":{"a":1}})", gone},
      {R"(["not_found","gone"])", gone},
      {R"({"kind":{"not_found":null},"error":"gone"})", gone},
      {R"({"kind":"access_denied","error":""})", api::ApiError{api::ErrorKind::access_denied, ""}},
      {R"({"kind":"invalid","error":"e"})", api::ApiError{api::ErrorKind::invalid, "e"}},
      {R"({"kind":"conflict","error":"e"})", api::ApiError{api::ErrorKind::conflict, "e"}},
      {R"({"kind":"unavailable","error":"e"})", api::ApiError{api::ErrorKind::unavailable, "e"}},
      {R"({"kind":"failed","error":"e"})", api::ApiError{api::ErrorKind::failed, "e"}},
      {R"({"error":"gone"})", {}},
      {R"({"kind":"NOT_FOUND","error":"gone"})", {}},
      {R"({"kind":"missing","error":"gone"})", {}},
      {R"({"kind":"not_found","error":"gone","kind":"not_found"})", {}},
      {R"({"kind":"not_found","error":5})", {}},
      {R"(["not_found"])", {}},
      {R"(["not_found","gone","x"])", {}},
      {"nope", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = api::read_error(c.body);
    // The result is turned into a plain optional so one comparison covers both accepted and
    // rejected cases.
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.expected) << c.body;
  }
}

}  // namespace
