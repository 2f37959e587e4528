/*
 * Turns one line a panel sent into a held row, or into the reason it is refused. ParseRowMessage
 * checks the size and the JSON shape, then hands an entry to ParseEntry and a profile to
 * ParseProfile. An entry is converted with HeldRowOfJson, written back with HeldRowJson and
 * compared value by value with what was sent, so a value the row would keep differently is refused
 * rather than changed. A profile is taken only when its id is the SHA-256 hex of its text.
 */
#include "journald/message.h"

#include <cmath>
#include <cstdint>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include "journal/schema.h"
#include "journal/service_sink.h"

namespace haldra::journald {

namespace {

ParsedMessage Refuse(std::string why) {
    return {std::nullopt, std::move(why)};
}

// A whole number when the value holds one exactly.
std::optional<qint64> WholeOf(const QJsonValue& value) {
    // toInteger gives its default unless the value is a double holding an exact integer, so two
    // different defaults agree only then: 7.0 gives 7 and 7, while 2.5 gives 0 and 1 and is not
    // whole.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b) {
        return std::nullopt;
    }
    return a;
}

// The value sent and the one the row gives back are the same.
bool SameValue(const QJsonValue& sent, const QJsonValue& back) {
    if (sent.isString()) {
        return back.isString() && sent.toString() == back.toString();
    }
    // Whole numbers are compared as integers; otherwise both doubles must be finite and equal. For
    // example, sent 3 and back 3.0 are both whole and match, while sent 1.5 and back 1.25 do not.
    if (sent.isDouble() && back.isDouble()) {
        const auto sentWhole = WholeOf(sent);
        const auto backWhole = WholeOf(back);
        if (sentWhole && backWhole) {
            return *sentWhole == *backWhole;
        }
        return std::isfinite(sent.toDouble()) && sent.toDouble() == back.toDouble();
    }
    // A bool, array or object never matches, so such a value in a column is refused; the caller
    // has already skipped nulls.
    return false;
}

ParsedMessage ParseEntry(const QJsonObject& sent) {
    const QStringList columns = journal::EntryColumns();
    // The keys are checked before conversion so that the refusal names the field the journal has
    // no column for.
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        if (!columns.contains(it.key())) {
            return Refuse("the journal has no column " + it.key().toStdString());
        }
    }
    // Wrapped the way HeldRowOfJson reads a message; no row means the conversion itself failed.
    const std::optional<journal::HeldRow> row = journal::HeldRowOfJson({{"entry", sent}});
    if (!row) {
        return Refuse("no row in the message");
    }
    // The round trip: what the row would send again, to be compared with what was sent.
    const QJsonObject back = journal::HeldRowJson(*row).value("entry").toObject();
    for (const QString& column : columns) {
        const QJsonValue value = sent.value(column);
        // Missing or null: the column is empty, as in a row an older
        // program held.
        if (value.isNull() || value.isUndefined()) {
            continue;
        }
        if (!SameValue(value, back.value(column))) {
            return Refuse("the value of " + column.toStdString() +
                          " is not one the journal keeps there");
        }
    }
    // Checked after the round trip, so a row with an empty id is refused even when every value
    // fits.
    if (std::get<journal::Entry>(*row).id.empty()) {
        return Refuse("the row has no id");
    }
    return {row, {}};
}

ParsedMessage ParseProfile(const QJsonObject& sent) {
    // Exactly two keys: a third key, or a non-string id or text, is refused.
    if (sent.size() != 2 || !sent.value("id").isString() || !sent.value("text").isString()) {
        return Refuse("a profile is its id and its text, both strings");
    }
    journal::StoredProfile profile{sent.value("id").toString().toStdString(),
                                   sent.value("text").toString().toStdString()};
    // Rows name a profile by the hash of its text: a profile under another
    // name would make them name other steps than were run.
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(profile.text),
                                                     QCryptographicHash::Sha256)
                                .toHex();
    // toHex writes lower case, so an id in upper-case hex is refused even when it names the same
    // hash.
    if (profile.id != hash.toStdString()) {
        return Refuse("the profile's id is not the hash of its text");
    }
    return {journal::HeldRow(std::move(profile)), {}};
}

}  // namespace

ParsedMessage ParseRowMessage(std::string_view line) {
    // The limit counts as too long too: a line of exactly kMaxMessageBytes bytes is refused before
    // any parsing.
    if (line.size() >= journal::kMaxMessageBytes) {
        return Refuse("the message is longer than " + std::to_string(journal::kMaxMessageBytes) +
                      " bytes");
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError) {
        return Refuse("not JSON: " + error.errorString().toStdString() + " at byte " +
                      std::to_string(error.offset));
    }
    if (!document.isObject()) {
        return Refuse("not a JSON object");
    }
    const QJsonObject message = document.object();
    // One key only: an object holding both an entry and a profile is refused.
    if (message.size() != 1) {
        return Refuse("a message holds one row, an entry or a profile");
    }
    // A key whose value is no object, such as {"entry": 5}, falls through to the refusal at the
    // end.
    if (message.value("entry").isObject()) {
        return ParseEntry(message.value("entry").toObject());
    }
    if (message.value("profile").isObject()) {
        return ParseProfile(message.value("profile").toObject());
    }
    return Refuse("a message holds one row, an entry or a profile");
}

}  // namespace haldra::journald
