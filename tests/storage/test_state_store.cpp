/*
 * Checks how a state store's write combines clearing keys by prefix with storing new texts. Each
 * data row fills a fresh database file through put, makes one write call with prefixes and texts,
 * and compares what below then returns with the exact remainder. Both the set of keys and their
 * order count in the comparison.
 */
#include "storage/state_store.h"

#include <QtTest>

#include <vector>

using namespace storage;

// Lets QTest carry KeyTexts as a data column; it has to stand before the first addColumn or QFETCH
// that uses the type.
Q_DECLARE_METATYPE(storage::KeyTexts)

class TestStateStore : public QObject {
    Q_OBJECT

private slots:
    void write_clears_exactly_the_keys_below_its_prefixes_data();
    void write_clears_exactly_the_keys_below_its_prefixes();
    void written_texts_outlive_the_clearing_of_their_keys_data();
    void written_texts_outlive_the_clearing_of_their_keys();
};

namespace {

// Keys of two ledgers' states, ids that begin like one another among them.
const QStringList KEYS = { "行/1/customer", "行/1/2/company", "行/12/customer", "行/2/customer",
                           "行/9/customer", "账本乙/行/1/customer", "账本乙/行/12/company" };

// The two ledger prefixes between them cover every key in KEYS, so nothing left in the store by
// that set escapes the comparison.
QStringList keys_of(const StateStore& store)
{
    QStringList out;
    for (const QString& ledger : { QStringLiteral("行/"), QStringLiteral("账本乙/") })
        for (const auto& [key, text] : store.below(ledger))
            out << key;
    return out;
}

} // namespace

void TestStateStore::write_clears_exactly_the_keys_below_its_prefixes_data()
{
    QTest::addColumn<QStringList>("cleared");
    QTest::addColumn<QStringList>("left");
    // The closing slash ends the id: 行/12/customer does not begin with 行/1/ and stays, while
    // 行/1/2/company does and goes. The other ledger's 行/1 holds the same text further in, not at
    // its start, and stays too.
    QTest::newRow("an id and not those it begins") << QStringList { "行/1/" } << QStringList {
        "行/12/customer", "行/2/customer", "行/9/customer", "账本乙/行/1/customer", "账本乙/行/12/company"
    };
    // The prefixes are given out of key order, and 行/12 and 行/2 lie between them. Clearing one
    // range from the lowest to the highest prefix would lose both.
    QTest::newRow("ids far apart, the others between them kept") << QStringList { "行/9/", "行/1/" } << QStringList {
        "行/12/customer", "行/2/customer", "账本乙/行/1/customer", "账本乙/行/12/company"
    };
    QTest::newRow("a prefix inside another") << QStringList { "行/1/2/", "行/1/" } << QStringList {
        "行/12/customer", "行/2/customer", "行/9/customer", "账本乙/行/1/customer", "账本乙/行/12/company"
    };
    QTest::newRow("another ledger's") << QStringList { "账本乙/行/12/" } << QStringList {
        "行/1/2/company", "行/1/customer", "行/12/customer", "行/2/customer", "行/9/customer", "账本乙/行/1/customer"
    };
    QTest::newRow("ids without states") << QStringList { "行/3/", "行/10/", "行/99/" } << KEYS;
    QTest::newRow("the empty prefix, as a range, holds none") << QStringList { QString() } << KEYS;
}

void TestStateStore::write_clears_exactly_the_keys_below_its_prefixes()
{
    QFETCH(QStringList, cleared);
    QFETCH(QStringList, left);
    QTemporaryDir dir;
    StateStore store(dir.filePath("states.db"));
    KeyTexts texts;
    for (const QString& key : KEYS)
        texts.emplace_back(key, "{}");
    store.put(texts);
    store.write(std::vector<QString>(cleared.begin(), cleared.end()), {});
    // below returns keys in the order of their UTF-8 bytes, which the lists above do not follow
    // throughout: KEYS has 行/1/customer before 行/1/2/company, yet the digit 2 sorts before the
    // letter c.
    QStringList expected = left;
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    QCOMPARE(keys_of(store), expected);
}

// A restore clears the records it replaces and stores the new ones' states
// in the same write: a key both cleared and written holds the text written,
// whether or not it held that text before, and the last of a key's texts counts.
void TestStateStore::written_texts_outlive_the_clearing_of_their_keys_data()
{
    QTest::addColumn<QStringList>("cleared");
    QTest::addColumn<KeyTexts>("written");
    QTest::addColumn<KeyTexts>("left");
    const QStringList both = { "行/1/", "行/2/" };
    QTest::newRow("a new text") << both << KeyTexts { { "行/1/customer", "新" } }
                                << KeyTexts { { "行/1/customer", "新" } };
    // Skipping a text because it equals the stored one would be wrong here, as the clearing in the
    // same write takes the stored one away.
    QTest::newRow("the text it held") << both << KeyTexts { { "行/1/customer", "旧" } }
                                      << KeyTexts { { "行/1/customer", "旧" } };
    QTest::newRow("every key its own text again")
        << both << KeyTexts { { "行/2/customer", "旧" }, { "行/1/company", "旧" }, { "行/1/customer", "旧" } }
        << KeyTexts { { "行/1/company", "旧" }, { "行/1/customer", "旧" }, { "行/2/customer", "旧" } };
    // 行/1/customer goes from 新 back to the 旧 it held at the start, so the last text must win even
    // when it looks unchanged. 行/1/company is cleared and not written, so it is gone.
    QTest::newRow("a key twice, the last counts")
        << both << KeyTexts { { "行/1/customer", "新" }, { "行/1/customer", "旧" }, { "行/2/customer", "甲" }, { "行/2/customer", "乙" } }
        << KeyTexts { { "行/1/customer", "旧" }, { "行/2/customer", "乙" } };
    QTest::newRow("a key not cleared, its own text or a new one")
        << QStringList { "行/2/" } << KeyTexts { { "行/1/customer", "旧" }, { "行/1/company", "新" } }
        << KeyTexts { { "行/1/company", "新" }, { "行/1/customer", "旧" } };
    // With no prefix given nothing is cleared, and the three texts put at the start stand beside
    // the new one.
    QTest::newRow("a key not held before") << QStringList {} << KeyTexts { { "行/3/customer", "新" } }
                                          << KeyTexts { { "行/1/company", "旧" }, { "行/1/customer", "旧" },
                                                        { "行/2/customer", "旧" }, { "行/3/customer", "新" } };
}

void TestStateStore::written_texts_outlive_the_clearing_of_their_keys()
{
    QFETCH(QStringList, cleared);
    QFETCH(KeyTexts, written);
    QFETCH(KeyTexts, left);
    QTemporaryDir dir;
    StateStore store(dir.filePath("states.db"));
    store.put({ { "行/1/customer", "旧" }, { "行/1/company", "旧" }, { "行/2/customer", "旧" } });
    store.write(std::vector<QString>(cleared.begin(), cleared.end()), written);
    // Compares pairs in sequence, so the expected columns above are written in key order whatever
    // the order of the texts handed in.
    QCOMPARE(store.below("行/"), left);
}

QTEST_GUILESS_MAIN(TestStateStore)
#include "test_state_store.moc"
