/*
 * Holds the storage helpers for amounts, JSON and text to exact results, partly by tables of
 * inputs and partly by checking a fast routine against a slower one that must agree with it. Qt
 * Test pairs a slot ending in _data with the slot of the same name: the first fills a table, the
 * second runs once per row and takes the cells with QFETCH, so column names and types have to
 * match in both. Typed amounts climb from bare decimals through the money limit to grouped and
 * signed forms, and come back out through rounding and two-decimal text. The slots share no
 * members; the one thing that could leak between them is the process locale, which the slot
 * changing it puts back.
 */
#include "storage/json_text.h"
#include "storage/value.h"

#include <QLocale>
#include <QScopeGuard>
#include <QTest>

#include <array>
#include <bit>
#include <clocale>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using namespace storage;

// Lets a Value be a table column and be taken with QFETCH. The macro belongs outside any namespace
// and ahead of the first addColumn<Value>, hence the full name here.
Q_DECLARE_METATYPE(storage::Value)

class TestValue : public QObject {
    Q_OBJECT

private slots:
    // The accepted form is an optional sign, digits with at least one on either side of the point,
    // and an optional signed exponent; spaces around it are dropped. "25E-1" is 25 times a tenth,
    // so 2.5.
    void read_decimal_accepts_finite_notation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("decimal") << "1.5" << 1.5;
        QTest::newRow("negative") << "-2" << -2.0;
        QTest::newRow("plus") << "+3" << 3.0;
        QTest::newRow("exponent") << "1e3" << 1000.0;
        QTest::newRow("negative exponent") << "25E-1" << 2.5;
        QTest::newRow("leading point") << ".5" << 0.5;
        QTest::newRow("trailing point") << "7." << 7.0;
        QTest::newRow("spaces") << "  12.25 " << 12.25;
        QTest::newRow("zero") << "0" << 0.0;
        QTest::newRow("signed exponent") << "1e+5" << 100000.0;
        QTest::newRow("negative leading point") << "-.5" << -0.5;
        QTest::newRow("point before exponent") << "5.e2" << 500.0;
    }
    void read_decimal_accepts_finite_notation()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        const auto v = read_decimal(text);
        // QVERIFY leaves the slot when it fails, so the next line never dereferences an empty
        // optional.
        QVERIFY(v);
        QCOMPARE(*v, expected);
    }

    // Many rows break the accepted form in one place, such as "1e" beside "1e3". Commas are
    // refused here even where parse_number would take them as grouping, and "1e999" is refused
    // because no finite double holds it.
    void read_decimal_refuses_everything_else_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("nan") << "nan";
        QTest::newRow("NaN") << "NaN";
        QTest::newRow("inf") << "inf";
        QTest::newRow("-infinity") << "-Infinity";
        QTest::newRow("hex") << "0x10";
        QTest::newRow("overflow") << "1e999";
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "   ";
        QTest::newRow("comma") << "1,0";
        QTest::newRow("two points") << "1.2.3";
        QTest::newRow("lone point") << ".";
        QTest::newRow("lone sign") << "-";
        QTest::newRow("bare exponent") << "e5";
        QTest::newRow("dangling exponent") << "1e";
        QTest::newRow("currency") << "¥12";
        QTest::newRow("inner space") << "1 000";
        QTest::newRow("full-width digits") << "１２";
        QTest::newRow("two signs") << "+-1";
        QTest::newRow("signed dangling exponent") << "1e+";
        QTest::newRow("point then exponent") << ".e1";
        QTest::newRow("fractional exponent") << "1.5e2.0";
        QTest::newRow("text after") << "12元";
    }
    void read_decimal_refuses_everything_else()
    {
        QFETCH(QString, text);
        QCOMPARE(read_decimal(text), std::nullopt);
    }

    // Two bounds meet here: at most 12 digits before the point and at most 15 significant digits.
    // "123456789012.345" has 12 and 15 and passes; "12345678901.23456" has 11 but 16 in all and
    // fails. Leading zeros and trailing zeros after the point don't count, and an exponent is
    // worked out first: 1e11 has 12 whole digits, 1e12 has 13.
    void read_money_keeps_to_the_money_limit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        const auto in = [](const char* text, double v) { QTest::newRow(text) << QString::fromLatin1(text) << true << v; };
        const auto out = [](const char* text) { QTest::newRow(text) << QString::fromLatin1(text) << false << 0.0; };
        in("999999999999.99", 999999999999.99);
        in("-999999999999.99", -999999999999.99);
        in("000000999999999999.99", 999999999999.99);
        in("123456789012.345", 123456789012.345);
        in("0.123456789012345", 0.123456789012345);
        in("0.000000000000000123456789012345", 0.000000000000000123456789012345);
        in("1.50000000000000000000", 1.5);
        in("1e11", 1e11);
        out("99999999999999999999");
        out("100000000000000000000.00");
        out("1000000000000");
        out("-1000000000000");
        out("1e12");
        out("1e308");
        out("1e999");
        out("12345678901.23456");
        out("0.1234567890123456");
        out("1.0000000000000001");
    }
    void read_money_keeps_to_the_money_limit()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const ParsedNumber got = read_money(text);
        QCOMPARE(got.ok(), ok);
        // The refusals in this table are well-formed numbers that are too big or too long, so each
        // must carry the over_limit mark. That includes "1e999", for which read_decimal only gives
        // nullopt.
        QCOMPARE(got.over_limit, !ok);
        if (ok) {
            // Comparing optionals goes through plain ==, so the value must match exactly; QCOMPARE
            // on two bare doubles would allow a small relative difference.
            QCOMPARE(got.value, std::optional<double>(value));
            return;
        }
        QVERIFY(!got.value);
        // The message names the limit and the text refused.
        QVERIFY2(got.error.contains(text) && got.error.contains(QStringLiteral("最多15位有效数字"))
                     && got.error.contains(QStringLiteral("小数点前最多12位")),
                 qPrintable(got.error));
        // The ledger's own reader refuses it as well, in the same words.
        QCOMPARE(parse_number(text).error, got.error);
    }

    // Malformed text must be told apart from an amount over the limit: there is an error but no
    // over_limit mark. read_money knows no grouping, so "1,0" gets the same words as "abc", while
    // parse_number has an error of its own for misplaced commas.
    void read_money_refuses_what_is_no_number()
    {
        for (const char* text : { "abc", "12元", "1,0", "nan", "0x10" }) {
            const ParsedNumber got = read_money(QString::fromUtf8(text));
            QVERIFY(!got.ok() && !got.over_limit && !got.value);
            QCOMPARE(got.error, QStringLiteral("「%1」不是有效数字").arg(QString::fromUtf8(text)));
        }
        // Blank text is no error and no amount either. ok() alone therefore doesn't promise a
        // value, and a caller has to look at value before using it.
        QVERIFY(read_money(QStringLiteral("  ")).ok());
        QVERIFY(!read_money(QStringLiteral("  ")).value);
    }

    // A number too small for a double is still a finite decimal: it reads as
    // zero, the double nearest to it, not as beyond the money limit.
    void money_too_small_for_a_double_reads_as_zero_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("exponent") << "1e-400";
        QTest::newRow("negative exponent") << "-2.5E-999";
        // The exponent has twenty digits, more than a 64-bit integer holds, so a reader that keeps
        // it in one must not let it wrap round or report it as too large.
        QTest::newRow("huge negative exponent") << "1e-99999999999999999999";
        // Here the smallness comes from 400 zeros after the point instead of an exponent. They are
        // leading zeros, so the text has one significant digit and stays within the limit of 15.
        QTest::newRow("written out") << QStringLiteral("0.") + QString(400, u'0') + QStringLiteral("1");
    }
    void money_too_small_for_a_double_reads_as_zero()
    {
        QFETCH(QString, text);
        const ParsedNumber got = read_money(text);
        QVERIFY2(got.ok(), qPrintable(got.error));
        // == holds between 0.0 and -0.0, so for "-2.5E-999" this settles the value but leaves the
        // sign of the zero open.
        QCOMPARE(got.value, std::optional<double>(0.0));
        QCOMPARE(read_decimal(text), std::optional<double>(0.0));
        QCOMPARE(parse_number(text).value, std::optional<double>(0.0));
    }

    // Commas only group whole digits by three; any other comma is refused in
    // words that say so, never dropped.
    void commas_read_only_as_thousands_grouping_data()
    {
        // The first group has one to three digits and each later one exactly three, and no comma
        // may follow the point or the exponent. So "12,345,678" reads, while "1234,567" has a
        // first group of four and "12,34,567" a middle group of two. A full-width comma groups
        // like the ASCII one, brackets make the amount negative, and a leading currency sign is
        // dropped.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        const auto in = [](const char* text, double v) { QTest::newRow(text) << QString::fromUtf8(text) << true << v; };
        const auto out = [](const char* text) { QTest::newRow(text) << QString::fromUtf8(text) << false << 0.0; };
        in("1,234.50", 1234.5);
        in("12,345,678", 12345678.0);
        in("-1,234", -1234.0);
        in("+999,999.5", 999999.5);
        in("(1,000.5)", -1000.5);
        in("¥1,234", 1234.0);
        in("1，234", 1234.0);
        in("1,234e2", 123400.0);
        in("123", 123.0);
        out("12,5");
        out("1.234,50");
        out("1,23");
        out("1,2345");
        out("1234,567");
        out(",123");
        out("1,");
        out("1,,234");
        out("12,34,567");
        out("1,234.5,0");
        out("1.5,000");
        out("1,234,56");
        out("1e3,000");
        out("-,123");
        out("1， 234");
    }
    void commas_read_only_as_thousands_grouping()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const ParsedNumber got = parse_number(text);
        QCOMPARE(got.ok(), ok);
        // The refusals in this table are about commas, so misgrouped must be set for them and stay
        // unset for the amounts that read.
        QCOMPARE(got.misgrouped, !ok);
        if (ok) {
            QCOMPARE(got.value, std::optional<double>(value));
        } else {
            QVERIFY(!got.value);
            QCOMPARE(got.error, QStringLiteral("「%1」里的逗号只能用来分千位（如 1,234.50），小数点要用「.」").arg(text));
        }
        // The one reader of stored money and line money says the same.
        QCOMPARE(read_record_money(Value(text)).error, got.error);
        // A line's money is rounded after reading, but a refusal must reach the user in the same
        // words whichever of the readers met the text.
        QCOMPARE(read_line_money(Value(text)).error, got.error);
        // The plain ASCII form agrees with it.
        std::string plain;
        // Rows with a full-width comma, a bracket or a currency sign are left out, as the
        // comparison covers plain ASCII signs, digits, points and exponents. Only the verdict is
        // compared, not the text put in plain; text without commas, such as "123", counts as well
        // grouped.
        if (!text.contains(QChar(0xFF0C)) && !text.contains(u'(') && !text.contains(QChar(0x00A5)))
            QCOMPARE(without_grouping(text.toStdString(), plain), ok);
    }

    // A record's own money is stored as read; a line's to the cent. Numbers
    // given as numbers keep to the same limit as typed ones.
    void stored_money_of_a_record_and_of_a_line_data()
    {
        // A refused amount and a blank one both show as a null Value in the record and line
        // columns; the ok column is what tells them apart.
        QTest::addColumn<Value>("given");
        QTest::addColumn<Value>("record");
        QTest::addColumn<Value>("line");
        QTest::addColumn<bool>("ok");
        QTest::newRow("thousandths typed") << Value("1.006") << Value(1.006) << Value(1.01) << true;
        QTest::newRow("thousandths given") << Value(1.006) << Value(1.006) << Value(1.01) << true;
        // 0.125 is exact in binary and so a true tie between 0.12 and 0.13. The line takes the
        // even cent, 0.12, while the record keeps the thousandths.
        QTest::newRow("a tie") << Value("0.125") << Value(0.125) << Value(0.12) << true;
        QTest::newRow("whole") << Value(qint64(300)) << Value(300.0) << Value(300.0) << true;
        QTest::newRow("blank") << Value("  ") << Value() << Value() << true;
        QTest::newRow("null") << Value() << Value() << Value() << true;
        // The shortest text of this sum is 0.30000000000000004, 17 significant digits. It is
        // accepted all the same: noise from binary arithmetic in a number given as a number is not
        // held against the 15-digit limit.
        QTest::newRow("binary noise given") << Value(0.1 + 0.2) << Value(0.1 + 0.2) << Value(0.3) << true;
        QTest::newRow("too large given") << Value(1e12) << Value() << Value() << false;
        QTest::newRow("decimal comma") << Value("12,5") << Value() << Value() << false;
    }
    void stored_money_of_a_record_and_of_a_line()
    {
        QFETCH(Value, given);
        QFETCH(Value, record);
        QFETCH(Value, line);
        QFETCH(bool, ok);
        const ParsedNumber as_record = read_record_money(given);
        const ParsedNumber as_line = read_line_money(given);
        QCOMPARE(as_record.ok(), ok);
        QCOMPARE(as_line.ok(), ok);
        // Wrapping the result in a Value, null when there is none, lets one column describe both
        // outcomes and avoids dereferencing an empty optional.
        QCOMPARE(as_record.value ? Value(*as_record.value) : Value(), record);
        QCOMPARE(as_line.value ? Value(*as_line.value) : Value(), line);
    }

    // The program's own numbers read and write the same under a locale that
    // writes a decimal comma, as the toolkit sets it from the environment.
    void numbers_ignore_a_decimal_comma_locale()
    {
        // setlocale returns a pointer into storage that a later call may overwrite, so the name is
        // copied before the locale changes.
        const std::string before = std::setlocale(LC_ALL, nullptr);
        // A null result means the locale isn't there and nothing was changed, so the slot can skip
        // here before the guard that restores it exists.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            QSKIP("the de_DE.UTF-8 locale is not installed (tools/tovalen.sh install sets it up)");
        const QLocale locale_before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Each failing check returns from the slot at once. The guard still runs then, so later
        // slots don't go on under a decimal comma.
        const auto restore = qScopeGuard([&] {
            std::setlocale(LC_ALL, before.c_str());
            QLocale::setDefault(locale_before);
        });
        // Confirms that the C library now really writes a comma. Without that, the checks below
        // would pass and prove nothing.
        QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point), QStringLiteral(","));

        QCOMPARE(storage::read_decimal(QStringLiteral("12.5")), std::optional<double>(12.5));
        // A comma stays refused even where the locale would call it the decimal sign, so stored
        // text means the same on every machine.
        QCOMPARE(storage::read_decimal(QStringLiteral("12,5")), std::nullopt);
        QCOMPARE(storage::read_money(QStringLiteral("-0.125e2")).value, std::optional<double>(-12.5));
        QCOMPARE(storage::parse_number(QStringLiteral("¥1,234.5")).value, std::optional<double>(1234.5));
        double v = 0;
        QVERIFY(storage::read_plain_decimal("0.12345678901234567", v));
        QCOMPARE(v, 0.12345678901234567);
        QVERIFY(storage::read_plain_money("12.5", v));
        QCOMPARE(v, 12.5);
        QCOMPARE(storage::round_money(2.675), 2.67);
        QCOMPARE(storage::round_money(1234567.125), 1234567.12);
        QCOMPARE(storage::money_2dp(12.5), QStringLiteral("12.50"));
        // Fourteen digits before the point is beyond what read_money takes, yet money_2dp still
        // writes it out in full: the limit binds what is read, not what is formatted.
        QCOMPARE(storage::money_2dp(12345678901234.5), QStringLiteral("12345678901234.50"));
        QCOMPARE(storage::float_text(12.5), QStringLiteral("12.5"));
    }

    // Rounding looks at the exact binary value, not at the decimal as written. 0.375 is exact, so
    // 37.5 cents is a tie and goes to the even 38. 2.675 is stored as 2.67499999..., which is no
    // tie at all and goes down to 2.67.
    void round_money_ties_to_even_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("0.125") << 0.125 << 0.12;
        QTest::newRow("0.375") << 0.375 << 0.38;
        QTest::newRow("2.675 lies below the tie") << 2.675 << 2.67;
        QTest::newRow("1.005 lies below the tie") << 1.005 << 1.0;
        QTest::newRow("-0.125") << -0.125 << -0.12;
        QTest::newRow("1234.567") << 1234.567 << 1234.57;
        QTest::newRow("0.1 + 0.2") << (0.1 + 0.2) << 0.3;
        QTest::newRow("whole") << 300.0 << 300.0;
        QTest::newRow("large") << 123456789.125 << 123456789.12;
        QTest::newRow("tiny negative") << -0.001 << 0.0;
    }
    void round_money_ties_to_even()
    {
        QFETCH(double, value);
        QFETCH(double, expected);
        const double r = round_money(value);
        QCOMPARE(r, expected);
        // QCOMPARE takes 0.0 and -0.0 as equal, so the sign of a zero needs this separate check.
        QVERIFY(!std::signbit(r) || r != 0.0); // no negative zero
    }

    // Amounts that are cents already come back as they are without the
    // decimal text round; every result must still be the double nearest to
    // the cents, next to powers of two and a step away from the cents too.
    void round_money_gives_the_nearest_cents()
    {
        // The yardstick scales in long double, since the product in double can create a tie: 2.675
        // * 100 gives 267.5 there and would round to 268, while the wider type keeps 267.4999...
        // and gives 267. strtod then turns "267e-2" into the double nearest to 2.67; that text has
        // no point, so no locale can disturb it. The last step turns -0.0 into 0.0.
        const auto nearest = [](double v) {
            const long double cents = std::nearbyintl(static_cast<long double>(v) * 100.0L);
            const double out = std::strtod(QByteArray::number(double(cents), 'f', 0).append("e-2").constData(), nullptr);
            return out == 0.0 ? 0.0 : out;
        };
        std::vector<double> values;
        // Amounts from -2000.00 to 2000.00. The step of 7 shares no factor with 100, so each
        // ending from .00 to .99 turns up.
        for (int cents = -200000; cents <= 200000; cents += 7)
            values.push_back(cents / 100.0);
        // The gap between neighbouring doubles changes at a power of two, where a shortcut with a
        // fixed tolerance would slip. Dividing by 100 and multiplying back may land a step away
        // from the starting value.
        for (int k = -10; k <= 40; ++k)
            for (const double base : { std::ldexp(1.0, k), std::ldexp(1.0, k) * 1.5, std::ldexp(1.0, k) / 100 * 100 })
                for (const double v : { base, -base })
                    values.push_back(v);
        // The size is taken before the loop because the loop appends to the same vector; testing
        // against values.size() would never end.
        const size_t plain = values.size();
        for (size_t i = 0; i < plain; ++i)
            for (const double towards : { 1e300, -1e300 })
                values.push_back(std::nextafter(values[i], towards));
        // The comparison uses == because QCOMPARE's tolerance for doubles would hide a result one
        // step off. The neighbour just above 0.07, for one, must come back as exactly the double
        // for 0.07.
        for (const double v : values) {
            const double got = round_money(v);
            QVERIFY2(got == nearest(v) && !(got == 0.0 && std::signbit(got)),
                     qPrintable(QStringLiteral("%1 -> %2, not %3").arg(v, 0, 'g', 17).arg(got, 0, 'g', 17).arg(nearest(v), 0, 'g', 17)));
        }
    }

    // The same rounding as round_money, then always two decimals and no digit grouping. An amount
    // that rounds to nothing loses its minus sign: -0.001 gives "0.00".
    void money_2dp_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 300.0 << "300.00";
        QTest::newRow("tie") << 0.125 << "0.12";
        QTest::newRow("negative") << -12.5 << "-12.50";
        QTest::newRow("negative to zero") << -0.001 << "0.00";
        QTest::newRow("no separator") << 1234567.891 << "1234567.89";
    }
    void money_2dp()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        // The storage:: prefix is needed throughout this class: a bare money_2dp would find the
        // slot of that name, which returns nothing.
        QCOMPARE(storage::money_2dp(value), text);
    }

    // The text written straight for a value below 1e12 is money_2dp's; at
    // 1e12 and beyond, and for what is not finite, it is money_2dp's alone.
    void money_appended_is_money_2dp()
    {
        // The values around 1e12 fix the edge: 999999999999.995 is still below it and must be
        // written, 1e12 itself must be refused. The small negatives lie on both sides of half a
        // cent, where the minus sign may have to go.
        std::vector<double> values { 0.0, -0.0, 0.125, 0.375, 2.675, -0.004, -0.005, -0.006, 999999999999.99,
                                     999999999999.995, 1e12, -1e12, 1e15, 1e300 };
        // The second term grows with the amount, from nothing at zero to a whole cent at 1000, so
        // the values fall at many places between two cents instead of on them.
        for (int cents = -100000; cents <= 100000; cents += 13)
            values.push_back(cents / 100.0 + cents * 1e-7);
        for (const double v : values) {
            std::string out;
            const bool appended = storage::append_money_2dp(v, out);
            // Size alone decides whether a finite value is written. A routine that refused a hard
            // rounding case below 1e12 would fail here.
            QCOMPARE(appended, std::fabs(v) < 1e12);
            if (appended)
                QCOMPARE(QString::fromStdString(out), storage::money_2dp(v));
        }
        // Starting with "x" shows that a refusal leaves the buffer as it was, so a caller can add
        // money_2dp's text to it without first removing a half-written amount.
        std::string out = "x";
        for (const double v : { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
            QVERIFY(!storage::append_money_2dp(v, out));
        QCOMPARE(out, std::string("x"));
    }

    // Plain decimals are read and written as money without a QString; the
    // results must be those of read_decimal and money_2dp, and other text is
    // left to them.
    void plain_money_is_read_decimal_and_money_2dp_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("plain"); // in the plain form
        QTest::addColumn<bool>("money"); // and written straight as money
        const auto row = [](const char* text, bool plain, bool money) { QTest::newRow(text) << QByteArray(text) << plain << money; };
        // Plain means an optional minus, digits, and a point only between digits. To be written
        // straight as money it also needs at most two decimals and a size below 1e12. Leading
        // zeros don't count, so "000000999999999999.99" still qualifies.
        for (const char* t : { "0", "-0", "00", "7", "007.5", "-0.5", "-0.00", "0.01", "-0.01", "12.3", "12.34",
                               "999999999999.99", "000000999999999999.99", "-999999999999.99" })
            row(t, true, true);
        // Still plain decimals, but the third decimal would need rounding or the amount reaches
        // 1e12, so append_plain_money leaves them alone.
        for (const char* t : { "1.005", "2.675", "0.125", "1000000000000", "-1000000000000.5", "123456789012345678901234567890" })
            row(t, true, false);
        // Some of these, such as "+5", "1e3" and " 5", are numbers to read_decimal. A false result
        // from the plain reader therefore means "not in my form", not "no number", and a caller
        // has to go on to the full reader.
        for (const char* t : { "", "-", ".5", "5.", "1e3", "+5", "1,234", " 5", "5 ", "--5", "0x10", "1.2.3", "\xd9\xa3" })
            row(t, false, false);
    }
    void plain_money_is_read_decimal_and_money_2dp()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, plain);
        QFETCH(bool, money);
        const std::string_view view(text.constData(), size_t(text.size()));
        // No plain row stands for 0.5, so a reader that reported success without setting v would
        // be caught.
        double v = 0.5;
        QCOMPARE(storage::read_plain_decimal(view, v), plain);
        if (plain)
            QCOMPARE(v, *storage::read_decimal(QString::fromLatin1(text)));
        std::string out;
        QCOMPARE(storage::append_plain_money(view, out), money);
        // A refusal must leave out empty. v is used only in money rows, and those are plain too,
        // so it has been read by then.
        QCOMPARE(QString::fromStdString(out), money ? storage::money_2dp(v) : QString());
    }

    // Many plain texts, as an agent types amounts: the same results as the QString road.
    void plain_money_agrees_over_many_texts()
    {
        // A fixed seed with mt19937, whose sequence the C++ standard lays down, gives the same
        // texts on each run, so a failure can be repeated.
        std::mt19937 random(20261216);
        const auto digits = [&](int count) {
            std::string out;
            for (int i = 0; i < count; ++i)
                out += char('0' + random() % 10);
            return out;
        };
        for (int i = 0; i < 20000; ++i) {
            std::string text = random() % 4 == 0 ? "-" : "";
            // One to 14 whole digits and up to three decimals make as many as 17 significant
            // digits, enough to reach texts where a careless conversion lands on a neighbouring
            // double.
            text += digits(1 + int(random() % 14));
            const int fraction = int(random() % 4);
            if (fraction > 0)
                text += '.' + digits(fraction);
            double v = 0;
            QVERIFY(storage::read_plain_decimal(text, v));
            const std::optional<double> read = storage::read_decimal(QString::fromStdString(text));
            QVERIFY(read);
            // Exact equality, and the sign bit as well: a text such as "-0" must give the same
            // kind of zero on both roads.
            QVERIFY2(v == *read && std::signbit(v) == std::signbit(*read), text.c_str());
            std::string out;
            // A refusal passes only for a third decimal or an amount of 1e12 and more; otherwise a
            // routine that refused everything would agree trivially. Fourteen digits that start
            // with zeros may still be below 1e12 and must then be written.
            if (storage::append_plain_money(text, out))
                QVERIFY2(QString::fromStdString(out) == storage::money_2dp(*read), text.c_str());
            else
                QVERIFY2(fraction > 2 || std::fabs(*read) >= 1e12, text.c_str());
        }
    }

    // The fewest digits that read back as the same double, in the shape of Python's repr: a whole
    // number keeps ".0", and the exponent form starts at 1e16 and below 1e-4, with a sign and at
    // least two digits, as in "1e-05".
    void float_text_is_shortest_round_trip_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("100") << 100.0 << "100.0";
        QTest::newRow("1200") << 1200.0 << "1200.0";
        QTest::newRow("0.1") << 0.1 << "0.1";
        QTest::newRow("1e16") << 1e16 << "1e+16";
        QTest::newRow("below 1e16") << 1234567890123456.0 << "1234567890123456.0";
        QTest::newRow("1e-5") << 1e-5 << "1e-05";
        QTest::newRow("1e-4") << 1e-4 << "0.0001";
        QTest::newRow("-12.5") << -12.5 << "-12.5";
        QTest::newRow("0") << 0.0 << "0.0";
        QTest::newRow("0.1 + 0.2") << (0.1 + 0.2) << "0.30000000000000004";
        QTest::newRow("1.5e300") << 1.5e300 << "1.5e+300";
    }
    void float_text_is_shortest_round_trip()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(float_text(value), text);
    }

    void value_text_and_equality()
    {
        QCOMPARE(Value().to_text(), QString());
        QCOMPARE(Value(qint64(-7)).to_text(), QString("-7"));
        QCOMPARE(Value(100.0).to_text(), QString("100.0"));
        QCOMPARE(Value("x").to_text(), QString("x"));
        // Equality goes by number across whole and real kinds but never from text to number, and
        // null differs from empty text. Code that needs to treat null, "" and spaces alike has to
        // ask is_blank instead.
        QVERIFY(Value(qint64(1)) == Value(1.0));
        QVERIFY(!(Value("1") == Value(qint64(1))));
        QVERIFY(Value() == Value());
        QVERIFY(!(Value() == Value("")));
        QVERIFY(Value("  ").is_blank());
        QVERIFY(!Value(0.0).is_blank());
        // number() doesn't parse: text that looks like a number gives nullopt. Reading typed text
        // is left to the money readers above.
        QCOMPARE(Value("3").number(), std::nullopt);
        // An empty optional becomes a null Value, not a zero.
        QCOMPARE(Value(std::optional<qint64>()).kind(), Value::Kind::Null);
        QCOMPARE(Value(std::optional<qint64>(4)).as_int(), qint64(4));
    }

    // The compact form puts one space after each comma and colon, none inside the brackets, and
    // leaves empty containers closed up. The bytes are compared exactly, so a change of spacing
    // counts as a failure.
    void compact_json_bytes_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("object") << "{\"a\":1,\"b\":\"x\"}" << false << QByteArray("{\"a\": 1, \"b\": \"x\"}");
        QTest::newRow("array") << "[1,2,3]" << false << QByteArray("[1, 2, 3]");
        QTest::newRow("non-ascii kept") << "{\"渠道\":\"平安\"}" << false << QByteArray("{\"渠道\": \"平安\"}");
        QTest::newRow("non-ascii escaped") << "{\"渠道\":\"平安\"}" << true
                                           << QByteArray("{\"\\u6e20\\u9053\": \"\\u5e73\\u5b89\"}");
        // A character beyond U+FFFF takes two escapes, its UTF-16 surrogate pair: U+1F600 less
        // 0x10000 is 0xF600, whose upper ten bits give d83d and lower ten de00.
        QTest::newRow("astral escaped") << "[\"😀\"]" << true << QByteArray("[\"\\ud83d\\ude00\"]");
        // 100.0 must not shrink to 100, or a real number would come back as a whole one after a
        // round trip.
        QTest::newRow("whole float") << "[100.0, 0.5]" << false << QByteArray("[100.0, 0.5]");
        QTest::newRow("nested") << "{\"a\":[{\"b\":[]},{}],\"c\":null}" << false
                                << QByteArray("{\"a\": [{\"b\": []}, {}], \"c\": null}");
        QTest::newRow("empty array") << "[]" << false << QByteArray("[]");
        QTest::newRow("empty object") << "{}" << false << QByteArray("{}");
        // Keys stay in the order read. The default object type of nlohmann::json sorts them, so
        // parsing with that type would fail this row.
        QTest::newRow("key order kept") << "{\"z\":1,\"a\":2}" << false << QByteArray("{\"z\": 1, \"a\": 2}");
        QTest::newRow("escapes") << "[\"a\\\"b\\\\c\\n\"]" << false << QByteArray("[\"a\\\"b\\\\c\\n\"]");
        QTest::newRow("booleans") << "[true,false]" << false << QByteArray("[true, false]");
    }
    void compact_json_bytes()
    {
        QFETCH(QString, json);
        QFETCH(bool, escape);
        QFETCH(QByteArray, bytes);
        const auto parsed = parse_json(json);
        QVERIFY(parsed);
        // The byte form and the QString form are checked against the same bytes, so the two can't
        // drift apart.
        QCOMPARE(QByteArray::fromStdString(compact_json(*parsed, escape)), bytes);
        QCOMPARE(compact_json_text(*parsed, escape), QString::fromUtf8(bytes));
    }

    void indented_json_uses_two_spaces()
    {
        const auto parsed = parse_json("{\"名字\":\"张三\",\"列表\":[1,2.0],\"空\":{}}");
        QVERIFY(parsed);
        // Nesting adds two spaces a level, an empty object stays on its line, 2.0 keeps its
        // decimal, and no line break follows the last bracket.
        QCOMPARE(QByteArray::fromStdString(indented_json(*parsed)),
                 QByteArray("{\n  \"名字\": \"张三\",\n  \"列表\": [\n    1,\n    2.0\n  ],\n  \"空\": {}\n}"));
    }

    // Damaged or empty text gives nullopt instead of an exception, and so does a trailing comma or
    // a bare nan. Spaces before and after a document do no harm.
    void parse_json_refuses_damage()
    {
        QCOMPARE(parse_json("{\"a\": "), std::nullopt);
        QCOMPARE(parse_json(""), std::nullopt);
        QCOMPARE(parse_json("nan"), std::nullopt);
        QCOMPARE(parse_json_bytes(QByteArray("[1,]")), std::nullopt);
        QVERIFY(parse_json("  [1]  "));
    }

    void one_line_appended_is_one_line_data()
    {
        QTest::addColumn<QByteArray>("text"); // UTF-8
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("plain") << QByteArray("与客户结算｜强险=950.00");
        // Holds the eight breaks used below, three of them outside ASCII. A hex escape swallows
        // any hex digits that follow it, so the letters after those three must stay beyond f, as
        // g, h and i are.
        QTest::newRow("every break") << QByteArray("a\nb\rc\r\nd\ve\ff\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i");
        // Near misses that must stay as they are: characters sharing their first bytes with a real
        // break, and control characters just outside the run from \n to \r. A scan that looked
        // only at a lead byte would go wrong here.
        QTest::newRow("near breaks") << QByteArray("\xC2\xA9\xE2\x80\xAA\xE2\x81\xA8\t\x0E\x1F");
        QTest::newRow("CR CR LF, LF CR") << QByteArray("1\r\r\n2\n\r3");
        // CR is the eighth byte and LF the ninth, so a scan by eight-byte words meets the pair
        // split over two words and must still count one break.
        QTest::newRow("CR LF across a word") << QByteArray("1234567\r\n");
        // Each break alone in a plain run, at every place of an eight-byte word.
        const std::array<QByteArray, 8> breaks = { "\n", "\r", "\r\n", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9" };
        // Eight offsets in a row put the break at each position of a word, and the longer ones run
        // over into the next. The plain bytes on both sides make sure whole words are scanned
        // before and after it.
        for (size_t k = 0; k < breaks.size(); ++k)
            for (int at = 16; at < 24; ++at)
                QTest::addRow("break %zu at %d", k, at) << QByteArray(at, 'x') + breaks[k] + QByteArray(16, 'y');
    }
    void one_line_appended_is_one_line()
    {
        QFETCH(QByteArray, text);
        // The buffer starts with text in it to show that the routine appends and doesn't
        // overwrite.
        QByteArray out("head");
        append_one_line(out, std::string_view(text.constData(), size_t(text.size())));
        QCOMPARE(out, "head" + one_line(QString::fromUtf8(text)).toUtf8());
    }

    // QString::size counts UTF-16 units, so the emoji counts as two there and the string as 4;
    // code_points gives 3.
    void code_points_count_astral_once()
    {
        QCOMPARE(code_points("abc"), 3);
        QCOMPARE(code_points("张三"), 2);
        QCOMPARE(code_points("a😀b"), 3);
        QCOMPARE(QString("a😀b").size(), 4);
        QCOMPARE(code_points(""), 0);
    }

    // The rows sit at the edges of the encoding: F4 8F BF BF is U+10FFFF, the last code point, and
    // F4 90 starts past it. The overlong rows spell "/" in more bytes than it needs, which must be
    // refused though the bits decode to a character.
    void utf8_is_checked_by_whole_sequences_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("abc") << true;
        QTest::newRow("chinese") << QByteArray("\xE4\xB8\xAD\xE6\x96\x87") << true;
        QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
        QTest::newRow("last code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("cut short") << QByteArray("\xE4\xB8") << false;
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
        QTest::newRow("latin-1") << QByteArray("caf\xE9") << false;
    }
    void utf8_is_checked_by_whole_sequences()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(valid_utf8(std::string_view(bytes.constData(), size_t(bytes.size()))), valid);
        // Bad bytes give nullopt, not text with replacement characters, and the decoder must agree
        // with the checker on each row. Good bytes have to survive the way back unchanged.
        QCOMPARE(decode_utf8(bytes).has_value(), valid);
        if (valid)
            QCOMPARE(decode_utf8(bytes)->toUtf8(), bytes);
    }

    void word_scans_find_the_lowest_byte_data()
    {
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<int>("equal"); // first byte equal to '\\', or 8
        QTest::addColumn<int>("below"); // first byte below 0x0E, or 8
        QTest::newRow("none") << QByteArray("abcdefgh") << 8 << 8;
        QTest::newRow("first") << QByteArray("\\bcdefg\n") << 0 << 7;
        QTest::newRow("last") << QByteArray("abcdefg\\") << 7 << 8;
        // Two backslashes side by side, with a small byte just below them. A scan built on
        // subtraction can borrow from the bytes above a hit and mark them wrongly, so only the
        // lowest hit is relied on: 3 for the backslash, 2 for the small byte.
        QTest::newRow("two, a borrow above") << QByteArray("ab\x01\\\\fgh") << 3 << 2;
        // Bytes from 0x80 up must not pass as small, as they would if compared signed. 0x0D at
        // place 6 is the first below 0x0E, and 0x0E itself is not.
        QTest::newRow("high bytes") << QByteArray("\xE4\xB8\xAD\\\xFF\x80\x0D\x0E") << 3 << 6;
    }
    void word_scans_find_the_lowest_byte()
    {
        QFETCH(QByteArray, word);
        QFETCH(int, equal);
        QFETCH(int, below);
        uint64_t w = 0;
        // memcpy loads the word without asking for alignment. The first byte becomes the lowest
        // one only on a little-endian machine, and the step from bit to place rests on that: a
        // lowest mark at bit 31 gives 31 / 8 = 3.
        std::memcpy(&w, word.constData(), 8);
        const auto lowest = [](uint64_t hits) { return hits ? std::countr_zero(hits) / 8 : 8; };
        QCOMPARE(lowest(word_bytes_equal(w, '\\')), equal);
        QCOMPARE(lowest(word_bytes_below(w, 0x0E)), below);
    }

    // The clock moves between calls, so only the length or the pattern of each text is checked,
    // not its value.
    void local_time_text_has_the_format()
    {
        QCOMPARE(local_time_text(TIME_BACKUP).size(), 15);
        QCOMPARE(local_time_text(TIME_STAMP).size(), 14);
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(local_time_text(TIME_READABLE))
                    .hasMatch());
    }
};

// Supplies a main with no GUI application, so the tests run without a display. The .moc include
// after it is needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestValue)
#include "test_value.moc"
