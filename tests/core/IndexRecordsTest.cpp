// Index, metadata and recent-item records: raw values, equality, hashing and JSON.
#include <gtest/gtest.h>

#include <unordered_map>

#include "core/DocumentMetadata.h"
#include "core/RecentDataEntry.h"
#include "core/SourceTable.h"

namespace quillfern {
namespace {

// Both enums number from 1, so a zeroed integer names no type. The probes sit just outside each
// range: 0 and 5 for metadata types, 0 and 4 for recent types.
TEST(DocumentMetadataType, RawValues) {
  EXPECT_EQ(documentMetadataTypeFromRaw(1), DocumentMetadataType::file);
  EXPECT_EQ(documentMetadataTypeFromRaw(4), DocumentMetadataType::calendar);
  EXPECT_EQ(documentMetadataTypeFromRaw(0), std::nullopt);
  EXPECT_EQ(documentMetadataTypeFromRaw(5), std::nullopt);
  EXPECT_EQ(recentDataTypeFromRaw(3), RecentDataType::upcoming_appointment);
  EXPECT_EQ(recentDataTypeFromRaw(0), std::nullopt);
  EXPECT_EQ(recentDataTypeFromRaw(4), std::nullopt);
}

// Absent optionals are left out when writing, yet an explicit null is accepted when reading and
// also means absent. Both forms must therefore give the same record.
TEST(DocumentMetadata, MinimalFormHoldsOnlyTheType) {
  DocumentMetadata m{std::nullopt, std::nullopt, std::nullopt, DocumentMetadataType::mail};
  auto json = m.toJson();
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json, Json::parse(R"({"type": 2})"));

  auto read = decodeJson<DocumentMetadata>(R"({"type": 2, "creator": null})");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->creator.has_value());
  EXPECT_EQ(*read, m);
}

// Each case has a single defect. Where the fault is in another member, type holds the valid value
// 1, so it cannot be what fails. An optional member that is present but malformed fails the whole
// read; it is not treated as absent.
TEST(DocumentMetadata, ReadFailures) {
  const struct {
    const char* name;
    const char* json;
  } kCases[] = {
      {"unknown type", R"({"type": 5})"},
      {"type missing", R"({"creator": "ann"})"},
      {"type null", R"({"type": null})"},
      {"negative timestamp", R"({"type": 1, "timestamp": -1})"},
      {"fractional timestamp", R"({"type": 1, "timestamp": 1.5})"},
      {"identifier without account", R"({"type": 1, "identifier": {"id": "x"}})"},
      {"creator of wrong kind", R"({"type": 1, "creator": 3})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeJson<DocumentMetadata>(c.json).has_value());
  }
}

TEST(DocumentMetadata, EqualityAndHashing) {
  DocumentMetadata a{DocumentIdentifier{"f1", "ACC"}, "ann", 100, DocumentMetadataType::file};
  DocumentMetadata b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  // The two copies differ only in how they lack a creator: b holds an empty string, c holds no
  // value.
  b.creator = "";
  DocumentMetadata c = a;
  c.creator.reset();
  EXPECT_NE(b, c);  // empty creator is not an absent creator
  c = a;
  c.type = DocumentMetadataType::mail;
  EXPECT_NE(a, c);

  DocumentIdentifier ab{"a", "b"}, ba{"b", "a"};
  EXPECT_NE(ab, ba);
  // The lookup uses a freshly built key, so it works only if hash and equality agree. The swapped
  // pair must miss even if its hash happened to collide, because equality tells id from account.
  std::unordered_map<DocumentIdentifier, int> map{{ab, 1}};
  EXPECT_EQ(map.count(DocumentIdentifier{"a", "b"}), 1u);
  EXPECT_EQ(map.count(ba), 0u);
}

// The two entries share a deeplink and differ in all other members, so their equality shows that
// nothing else is compared.
TEST(RecentDataEntry, EqualByDeeplinkAndRoundTrips) {
  RecentDataEntry a{{DocumentIdentifier{"1", "A"}, "ann", 5, DocumentMetadataType::calendar},
                    "Meeting",
                    "https://cal/1",
                    8,
                    RecentDataType::upcoming_appointment};
  RecentDataEntry b{{std::nullopt, std::nullopt, std::nullopt, DocumentMetadataType::file},
                    "Other",
                    "https://cal/1",
                    2,
                    RecentDataType::clicked};
  EXPECT_EQ(a, b);
  RecentDataEntry c = a;
  c.deeplink = "https://cal/2";
  EXPECT_NE(a, c);

  auto back = decodeJson<RecentDataEntry>(*encodeJson(a));
  ASSERT_TRUE(back.has_value());
  // Entry equality looks at the link alone and would hide a lost field, so the members are
  // compared one by one.
  EXPECT_EQ(back->documentMetadata, a.documentMetadata);
  EXPECT_EQ(back->title, "Meeting");
  EXPECT_EQ(back->tableId, 8);
  EXPECT_EQ(back->recentType, RecentDataType::upcoming_appointment);

  Json json = Json::parse(*encodeJson(a));
  EXPECT_EQ(json["recentType"], 3);
  EXPECT_EQ(json["documentMetadata"]["type"], 4);
  json["recentType"] = 4;
  EXPECT_FALSE(JsonCodec<RecentDataEntry>::read(json, "").has_value());
  // Puts back a valid type first, so that the missing tableId is the one reason this second read
  // fails.
  json["recentType"] = 1;
  json.erase("tableId");
  EXPECT_FALSE(JsonCodec<RecentDataEntry>::read(json, "").has_value());
}

TEST(SourceTable, CodesTablesAndServices) {
  EXPECT_EQ(sourceTableFromCode(0), std::nullopt);
  EXPECT_EQ(sourceTableFromCode(12), std::nullopt);
  EXPECT_EQ(tableName(*sourceTableFromCode(9)), "MicrosoftCalendar");
  // An unlisted source within a service can still have a table: service 1 with source 9 gives
  // GoogleMail, and service 0 with source 7 gives LocalFile. An unknown service such as 7 gives
  // none.
  const struct {
    std::int64_t service, source;
    std::optional<SourceTable> table;
  } kCases[] = {
      {0, 7, SourceTable::LocalFile},         {1, 0, SourceTable::GoogleMail},
      {1, 1, SourceTable::GoogleFile},        {1, 2, SourceTable::GoogleFile},
      {1, 3, SourceTable::GoogleCalendar},    {1, 9, SourceTable::GoogleMail},
      {2, 0, SourceTable::DropboxFile},       {3, 2, SourceTable::SlackChannel},
      {4, 0, SourceTable::MicrosoftMail},     {4, 1, SourceTable::MicrosoftFile},
      {4, 2, SourceTable::MicrosoftCalendar}, {5, 0, SourceTable::TeamsMessage},
      {6, 0, SourceTable::BoxFile},           {7, 0, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.service) + "/" + std::to_string(c.source));
    EXPECT_EQ(sourceTableFor(c.service, c.source), c.table);
    // The way back recovers the service but not the source, since sources 1 and 2 of service 1
    // both lead to GoogleFile.
    if (c.table) {
      EXPECT_EQ(serviceCodeOf(*c.table), c.service);
    }
  }
}

}  // namespace
}  // namespace quillfern
