// Report expressions and value formats.
#include <gtest/gtest.h>

#include <map>

#include "report/Expr.h"
#include "report/Render.h"

using namespace tabulon::report;

namespace {

// Stands in for the report's names and functions: lookup serves four fixed values, call logs every
// request as name|source text and knows only TWICE, and aggregate(id) answers 100 + id.
struct FakeScope : Scope {
    std::map<std::string, Value> names{{"NAME", Value::ofText("Müller")},
                                       {"KREDIT", Value::ofNumber(2500, 2)},
                                       {"DATENBANK2.ORT", Value::ofText("Köln")},
                                       {"AKTIV", Value::ofLogical(true)}};
    std::optional<Value> lookup(const std::string& n) override {
        auto it = names.find(n);
        // An unknown name yields nullopt, which evaluation turns into an ExprError, as the FEHLT
        // case further down shows.
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> calls;
    std::optional<Value> call(const std::string& n, const std::vector<Value>& args,
                              const std::string& src) override {
        // The entry is logged before the name is checked, so a call that then fails still leaves
        // its trace.
        calls.push_back(n + "|" + src);
        if (n == "TWICE") return Value::ofNumber(args.at(0).toNumber() * 2);
        return std::nullopt;
    }
    Value aggregate(int id) override { return Value::ofNumber(100 + id); }
};

} // namespace

// The expected strings fix the German output: a decimal comma, Ja/Nein for logicals, and an
// unclosed bracket that stays literal text. A number made with two decimals keeps them (2500,00),
// while 10/4 shows as 2,5.
TEST(ReportExpr, TemplatesEvaluate) {
    const struct {
        const char* text;
        const char* expect;
    } cases[] = {
        {"Name: [NAME]", "Name: Müller"},
        {"[KREDIT]", "2500,00"},
        {"[1+2*3]", "7"},
        {"[(1+2)*3]", "9"},
        {"[10/4]", "2,5"},
        {"[-KREDIT + 500]", "-2000,00"},
        {"['a' + \"b\" + NAME]", "abMüller"},
        {"[IIF(KREDIT > 1000, 'hoch', 'niedrig')]", "hoch"},
        {"[IIF(.NOT. AKTIV, 1, 2)]", "2"},
        {"[1 < 2 .AND. 'b' >= 'a']", "Ja"},
        {"[NOT 1 = 1 OR 2 <> 2]", "Nein"},
        {"['ll' $ NAME]", "Ja"},
        {"[[KREDIT]]", "2500,00"},
        {"[TWICE([KREDIT])]", "5000"},
        {"[DATENBANK2.ORT] [datenbank2.\"ort\"]", "Köln Köln"},
        {"a [ b", "a [ b"},
        {"[']']", "]"},
        {"ohne", "ohne"},
    };
    for (const auto& c : cases) {
        // A fresh scope for each case keeps the call log from carrying over.
        FakeScope s;
        EXPECT_EQ(Template::parse(c.text).evaluate(s), c.expect) << c.text;
    }
}

TEST(ReportExpr, AggregatesAndForeignCallsAreFound) {
    auto e = Expr::parse("SUM(KREDIT) + COUNT() + UPPER(NAME)");
    // SUM and COUNT are found in source order; COUNT() has no argument, so its entry holds a null
    // argument.
    ASSERT_EQ(e->aggregates().size(), 2u);
    EXPECT_EQ(e->aggregates()[0].kind, AggregateKind::Sum);
    EXPECT_EQ(e->aggregates()[0].argument->text(), "KREDIT");
    EXPECT_EQ(e->aggregates()[1].argument, nullptr);
    // Binds aggregate slots 0 and 1 to ids 1 and 2; FakeScope would answer 101 and 102 for them.
    e->setAggregateId(0, 1);
    e->setAggregateId(1, 2);
    FakeScope s;
    // The unknown function goes to the scope with its text as written.
    EXPECT_THROW(e->evaluate(s), ExprError);
    EXPECT_EQ(s.calls.back(), "UPPER|UPPER(NAME)");
    // Outside a band that feeds it an aggregate has no value.
    EXPECT_THROW(Expr::parse("SUM(KREDIT)")->evaluate(s), ExprError);
}

// Malformed text fails in parse, including deep nesting and a 20000-digit literal; an unknown name
// and division by zero fail only in evaluate.
TEST(ReportExpr, FaultsAreGermanErrorsNotCrashes) {
    const char* bad[] = {"",      "1+",       "(1",   "'offen", "1 2",
                         "SUM()", "IIF(1,2)", "f(1,", "1 ~ 2",  "1..2"};
    for (const char* b : bad)
        EXPECT_THROW(Expr::parse(b), ExprError) << b;
    EXPECT_THROW(Expr::parse(std::string(5000, '(') + "1" + std::string(5000, ')')), ExprError);
    EXPECT_THROW(Expr::parse(std::string(20000, '1')), ExprError);
    FakeScope s;
    EXPECT_THROW(Expr::parse("FEHLT")->evaluate(s), ExprError);
    EXPECT_THROW(Expr::parse("1/0")->evaluate(s), ExprError);
    try {
        Expr::parse("1 +* 2");
    } catch (const ExprError& e) {
        // The position counts from 1: in 1 +* 2 the stray * is the fourth character.
        EXPECT_NE(std::string(e.what()).find("Position 4"), std::string::npos) << e.what();
    }
}

// Number formats group with dots, use a decimal comma, keep literal text and round -0.001 to 0,00
// without a sign. They leave text values alone, and with an empty format the value's own two
// decimals are used.
TEST(ReportExpr, FormatsNumbersAndDates) {
    const struct {
        Value v;
        const char* format;
        const char* expect;
    } cases[] = {
        {Value::ofNumber(1234567.891), "#,##0.00", "1.234.567,89"},
        {Value::ofNumber(-1234.5), "#,##0.00 €", "-1.234,50 €"},
        {Value::ofNumber(0.5), "0.000", "0,500"},
        {Value::ofNumber(0.4), "#", "0"},
        {Value::ofNumber(7), "Nr. 000", "Nr. 007"},
        {Value::ofNumber(-0.001), "0.00", "0,00"},
        {Value::ofDate(2460000), "dd.MM.yyyy", "24.02.2023"},
        {Value::ofDate(0), "dd.MM.yyyy", ""},
        {Value::ofText("abc"), "#,##0", "abc"},
        {Value::ofNumber(2.5, 2), "", "2,50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatValue(c.v, QString::fromUtf8(c.format)).toStdString(), c.expect)
            << c.format;
}
