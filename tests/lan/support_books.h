#pragma once
// A master's books for the endpoint tests: four sheets (one empty), five
// records with folders and snapshots, files in the own root, in the legacy
// root and in another account's root, and request templates whose $names
// stand for the fixture's ids and paths.

#include "support_lan.h"

#include "storage/store.h"

#include <QUrl>

namespace test_support {

struct Books {
    Master m;
    qint64 s1 = 0, s2 = 0, s3 = 0, empty = 0;
    qint64 r1 = 0, r2 = 0, r3 = 0, r4 = 0, r5 = 0;
    QString boss; // the master row's token
    std::map<QString, QString> vars;

    Books()
    {
        using storage::Value;
        s1 = m.sheet1;
        storage::rename_sheet(s1, QStringLiteral("甲"));
        s2 = storage::create_sheet(QStringLiteral("乙"));
        s3 = storage::create_sheet(QStringLiteral("丙"));
        empty = storage::create_sheet(QStringLiteral("空"));
        r1 = storage::insert_row(fields({ { "record_date", "2026-1-5" }, { "customer", "张三" }, { "channel", "平安" },
                                          { "channel_settle", 1000.0 }, { "customer_settle", 800.0 }, { "profit", 200.0 } }),
                                 s1);
        r2 = storage::insert_row(fields({ { "record_date", "2026-1-6" }, { "customer", "李四" } }), s1);
        r3 = storage::insert_row(fields({ { "record_date", "2026-2-1" }, { "customer", "王五" }, { "channel_settle", 500.0 },
                                          { "customer_settle", 450.0 }, { "profit", 50.0 } }),
                                 s2);
        r4 = storage::insert_row(fields({ { "record_date", "2026-2-2" }, { "customer", "赵六" } }), s2);
        r5 = storage::insert_row(fields({ { "customer", "钱七" } }), s3);
        storage::sync_all_info();
        const storage::DirNames dirs = storage::fetch_attach_dirs();
        write_bytes(storage::root() + "/" + dirs.at(r1) + "/合同.pdf", "contract");
        write_bytes(storage::root() + "/" + dirs.at(r1) + "/发票.pdf", "invoice");
        write_bytes(storage::root() + "/" + dirs.at(r3) + "/保单.pdf", "policy");
        write_bytes(storage::app_file(QStringLiteral("资料/2026-01月/旧记录/旧.pdf")), "legacy");
        write_bytes(storage::app_file(QStringLiteral("别人-资料/2026-01月/某人/别人的.pdf")), "foreign");
        boss = m.login(QStringLiteral("老板"));

        const std::pair<const char*, qint64> ids[] = { { "s1", s1 }, { "s2", s2 }, { "s3", s3 }, { "empty", empty },
                                                       { "r1", r1 }, { "r2", r2 }, { "r3", r3 }, { "r4", r4 }, { "r5", r5 } };
        for (const auto& [name, id] : ids)
            vars[QString::fromLatin1(name)] = QString::number(id);
        vars["d1"] = dirs.at(r1);
        vars["d3"] = dirs.at(r3);
        vars["f1"] = dirs.at(r1) + "/合同.pdf";
        vars["f3"] = dirs.at(r3) + "/保单.pdf";
        vars["info1"] = dirs.at(r1) + "/" + QString::fromUtf8(storage::INFO_FILE);
        vars["legacy"] = QStringLiteral("2026-01月/旧记录/旧.pdf");
        vars["other"] = QStringLiteral("2026-01月/某人/别人的.pdf");
    }

    // A template with every $name replaced (no name begins another).
    std::string fill(const QByteArray& text, bool for_query = false) const
    {
        QString out = QString::fromUtf8(text);
        for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
            const QString value = for_query ? QString::fromLatin1(QUrl::toPercentEncoding(it->second)) : it->second;
            out.replace(u'$' + it->first, value);
        }
        return out.toStdString();
    }

    // A sub-account with these rights and readable sheets, logged in.
    QString sub(const QString& perms, const QString& sheets = QString())
    {
        const QString name = QStringLiteral("子%1").arg(++m_subs);
        m.add_sub(name, perms, sheets);
        return m.login(name);
    }

    // method "GET" (the path holds the query) or "POST" (the body a JSON template).
    Reply call(const QByteArray& method, const QByteArray& path, const QByteArray& body, const QString& token) const
    {
        if (method == "GET")
            return reply_of(m.client().Get(fill(path, true).c_str(), Master::auth(token)));
        if (method == "UPLOAD") // the body is the file itself
            return reply_of(m.client().Post(fill(path, true).c_str(), Master::auth(token), body.toStdString(),
                                            "application/octet-stream"));
        return m.post_raw(fill(path), fill(body), token);
    }

private:
    int m_subs = 0;
};

} // namespace test_support
