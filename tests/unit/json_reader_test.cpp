/*
 * Unit tests for the JSON helpers. They check how jsonText turns scalars, nulls, containers and
 * very deep values into text, and how parseJsonBounded counts nesting depth and reports input that
 * goes too deep. They also check JsonReader's typed accessors: missing or null keys fall back to
 * defaults, wrong types throw a JsonFormatError that names the dotted key path, and list readers
 * filter entries by kind.
 */
#include "core/api/bounded_json.h"
#include "core/api/json_reader.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Pairs a value with the exact UTF-8 text that jsonText must return for it.
struct TextCase {
    json value;
    const char* text;
};

TEST(JsonTextTest, textFormOfEveryKindOfValue) {
    // Integers print without a fraction while 12.0 keeps its ".0", null gives empty text, 1e21
    // switches to exponent form, and the largest unsigned 64-bit integer is printed digit for
    // digit.
    const std::vector<TextCase> cases = {
        {json("可乐"), "可乐"},
        {json(12), "12"},
        {json(-3), "-3"},
        {json(12.0), "12.0"},
        {json(8.5), "8.5"},
        {json(0.1), "0.1"},
        {json(1e21), "1e+21"},
        {json(true), "true"},
        {json(false), "false"},
        {json(nullptr), ""},
        {json::parse("18446744073709551615"), "18446744073709551615"},
    };
    for (const auto& c : cases) {
        // The dump is streamed so that a failure shows which case broke.
        EXPECT_EQ(jsonText(c.value), QString::fromUtf8(c.text)) << c.value.dump();
    }
}

TEST(JsonTextTest, objectsAndArraysNeverComeOutAsJson) {
    for (const json& value : {json::parse(R"({"items":[1,2],"order":{"kind":"amount"}})"),
                              json::parse(R"([{"a":1}])")}) {
        const QString text = jsonText(value);
        EXPECT_FALSE(text.isEmpty());
        // Parsing with exceptions off returns a discarded value on bad input, so this asserts that
        // the text is readable but is not valid JSON.
        EXPECT_TRUE(json::parse(text.toStdString(), nullptr, false).is_discarded())
            << text.toStdString();
    }
}

// A value built deeper than any answer may be (a caller's own, or one read before the limit
// existed) is shown cut short, never walked to the bottom.
TEST(JsonTextTest, deepValuesAreCutShortNotWalked) {
    json deep = json::array();
    // Each level moves the previous array inside a new one, so building 100000 levels copies
    // nothing.
    for (int level = 0; level < 100000; ++level) {
        json outer = json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    const QString text = jsonText(deep);
    EXPECT_TRUE(text.contains(QStringLiteral("…")));
    // The length bound depends only on kJsonDepthLimit, not on the 100000 levels, so the walk
    // stops near the limit.
    EXPECT_LE(text.size(), 2 * (kJsonDepthLimit + 2) + 1);
}

// The name labels failures, and tooDeep is what the bounded parse must report through its out
// flag.
struct DepthCase {
    const char* name;
    std::string text;
    bool tooDeep;
};

TEST(JsonDepthTest, nestingIsCountedOutsideStringsOnly) {
    // These cases put the limit at 64 levels: 64 opening brackets pass and 65 are flagged.
    const std::vector<DepthCase> cases = {
        {"atTheLimit", std::string(64, '[') + std::string(64, ']'), false},
        {"onePast", std::string(65, '[') + std::string(65, ']'), true},
        {"objectsCountToo", [] {
             std::string text;
             // Builds 65 nested objects of the form {"a":{"a":...1}}, so object braces add to the
             // depth just as brackets do.
             for (int i = 0; i < 65; ++i) {
                 text += R"({"a":)";
             }
             return text + "1" + std::string(65, '}');
         }(), true},
        {"bracketsInTextDoNotCount", "[\"" + std::string(500, '[') + "\"]", false},
        {"escapedQuoteKeepsTheString", "[\"\\\"" + std::string(500, '{') + "\"]", false},
        {"unclosedIsStillCounted", std::string(100000, '['), true},
        {"siblingsDoNotAddUp", [] {
             std::string text = "[";
             // The outer array holds 1000 groups, each 40 deep, so the peak depth is 41 even
             // though 80000 brackets appear in total.
             for (int i = 0; i < 1000; ++i) {
                 text += std::string(40, '[') + std::string(40, ']') + ",";
             }
             return text + "1]";
         }(), false},
    };
    for (const auto& c : cases) {
        bool tooDeep = false;
        // A null out flag is also allowed, as the call below shows.
        const json parsed = parseJsonBounded(c.text.data(), c.text.data() + c.text.size(), &tooDeep);
        EXPECT_EQ(tooDeep, c.tooDeep) << c.name;
        // Only flagged input must come back discarded, and the unclosed case proves the depth
        // check runs before the syntax is checked.
        if (c.tooDeep) {
            EXPECT_TRUE(parsed.is_discarded()) << c.name;
        }
    }
    // The "]]]}" inside the string must not close any of the surrounding containers.
    const std::string fine = R"({"a":[1,{"b":"]]]}"}]})";
    EXPECT_EQ(parseJsonBounded(fine.data(), fine.data() + fine.size())["a"][1]["b"], "]]]}");
}

TEST(JsonReaderTest, defaultsForMissingAndNull) {
    const json data = json::parse(R"({"a": null, "n": 5, "s": "x"})");
    const JsonReader reader(data);
    // A null value behaves like a missing one and yields the given default.
    EXPECT_EQ(reader.text("a", QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(reader.text("missing"), QString());
    // text gives the text form of a non-string value instead of failing.
    EXPECT_EQ(reader.text("n"), QStringLiteral("5"));
    EXPECT_FALSE(reader.optInt("a").has_value());
    EXPECT_EQ(reader.intOr("missing", 9), 9);
    EXPECT_FALSE(reader.optText("a").has_value());
    EXPECT_EQ(reader.optText("s"), QStringLiteral("x"));
    // A value that is not an object reads as if every key were missing.
    const json array = json::array();
    const JsonReader notObject(array);
    EXPECT_EQ(notObject.text("a", QStringLiteral("d")), QStringLiteral("d"));
}

struct WrongTypeCase {
    const char* body;
    const char* path;
};

// Each case names the path the error must carry, and a value nested under shop is reported as
// "shop.id".
TEST(JsonReaderTest, wrongTypesFailNamingTheKey) {
    const std::vector<WrongTypeCase> cases = {
        {R"({"id": "12"})", "id"},    {R"({"id": 12.0})", "id"},
        {R"({"id": true})", "id"},    {R"({"shop": {"id": "x"}})", "shop.id"},
        {R"({"shop": [1]})", "shop"}, {R"({"shop": "text"})", "shop"},
    };
    for (const auto& c : cases) {
        const json data = json::parse(c.body);
        const JsonReader reader(data);
        try {
            // object() runs first, so a shop that is not an object fails before either id is read.
            // A missing shop gives a reader whose reads return nothing.
            const JsonReader shop = reader.object("shop");
            (void)reader.optInt("id");
            (void)shop.optInt("id");
            // Reaching this line means every read was accepted without an error.
            ADD_FAILURE() << "accepted " << c.body;
        } catch (const JsonFormatError& error) {
            EXPECT_EQ(error.path(), c.path) << c.body;
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.path)));
        }
    }
}

TEST(JsonReaderTest, numbersAcceptIntegersAndFractions) {
    const json data = json::parse(R"({"a": 2, "b": 2.5, "c": "2"})");
    const JsonReader reader(data);
    EXPECT_EQ(reader.numberOr("a", 0), 2.0);
    EXPECT_EQ(reader.numberOr("b", 0), 2.5);
    // Numeric text is rejected for numbers, while integers widen to double.
    EXPECT_THROW((void)reader.optNumber("c"), JsonFormatError);
}

// isTrue holds only for boolean true, and isNotFalse holds unless the value is exactly boolean
// false, so it also holds for 1, "true" and a missing key.
TEST(JsonReaderTest, flagsTrueOnlyAndFalseOnly) {
    const json data = json::parse(R"({"t": true, "f": false, "one": 1, "s": "true"})");
    const JsonReader reader(data);
    EXPECT_TRUE(reader.isTrue("t"));
    EXPECT_FALSE(reader.isTrue("one"));
    EXPECT_FALSE(reader.isTrue("s"));
    EXPECT_FALSE(reader.isTrue("missing"));
    EXPECT_FALSE(reader.isNotFalse("f"));
    EXPECT_TRUE(reader.isNotFalse("t"));
    EXPECT_TRUE(reader.isNotFalse("one"));
    EXPECT_TRUE(reader.isNotFalse("missing"));
}

TEST(JsonReaderTest, listsSkipEntriesOfOtherKinds) {
    const json data = json::parse(R"({"rows": [{"a": 1}, 2, "x", null, {"b": 2}], "n": 3,
                                      "codes": [1, "A", 2.0, null]})");
    const JsonReader reader(data);
    // objects keeps only the object entries, so 2 of the 5 rows remain, and a key that is not an
    // array gives an empty list.
    const auto rows = reader.objects("rows");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], json({{"b", 2}}));
    EXPECT_TRUE(reader.objects("n").empty());
    // texts maps each entry through jsonText, so 2.0 stays "2.0" and null becomes an empty string.
    // For a key that is not an array it returns no value at all.
    EXPECT_EQ(reader.texts("codes"), QStringList({QStringLiteral("1"), QStringLiteral("A"),
                                                  QStringLiteral("2.0"), QString()}));
    EXPECT_FALSE(reader.texts("n").has_value());
}

}  // namespace
