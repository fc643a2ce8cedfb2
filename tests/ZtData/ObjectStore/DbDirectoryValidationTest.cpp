#include "ZtData/ObjectStore/DbDirectoryValidation.h"

#include "ZtCore/ByteSize.h"
#include "ZtStream/MsgPack.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace zt::test {
namespace {

TEST(DbDirectoryValidationTest, NameAndDescription)
{
    std::shared_ptr<Validation> const validation = std::make_shared<DbDirectoryValidation>(false);
    EXPECT_EQ(validation->name(), "database-directory");
    EXPECT_EQ(validation->description(), "Directory=<Size><Unit - one of B,KB,MB,GB,TB,PB,EB>;Directory2=<Size><Unit>;...");
    MsgPack const described = validation->describe();
    EXPECT_EQ(described["type"].getString(), "database-directory");
    EXPECT_TRUE(described["verifyTest"].isNull());
}

TEST(DbDirectoryValidationTest, ParsesSettings)
{
    DbDirectoryValidation const required(false);
    DbDirectoryValidation const optional(true);

    DbStorageLocations const two = required.validateAndParse("/a=5;/b==1.5 TB");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].getDirectory().getPathnameString(), "/a");
    EXPECT_EQ(two[0].getMaxSizeBytes(), 5ULL << 20) << "default unit MB";
    EXPECT_TRUE(two[0].getCreateDirectories());
    EXPECT_EQ(two[1].getMaxSizeBytes(), 3ULL << 39);
    EXPECT_FALSE(two[1].getCreateDirectories());
    EXPECT_EQ(two[1].getTier(), tier::Hot);

    // Not empty, so accepted even where empty settings are not.
    EXPECT_TRUE(required.validateAndParse(";").empty());
    EXPECT_TRUE(optional.validateAndParse("").empty());
    EXPECT_NO_THROW(optional.validate(""));
    EXPECT_NO_THROW(required.validate("/a;/b", true));

    try {
        required.validate("");
        ADD_FAILURE() << "empty setting accepted";
    } catch (ValidationError const& e) {
        EXPECT_EQ(e.message(), "Directory cannot be empty and must point to a valid path");
        EXPECT_EQ(e.module(), "Validation");
        EXPECT_EQ(e.code(), 114);
    }

    // The parser's own failures pass through unchanged.
    struct Case {
        char const* setting;
        char const* message;
    } const refused[] = {
        {"/a;/a", "Invalid directory configuration '/a', it has already been declared once"},
        {"/a =2TB", "The directory '/a ' contains leading and/or trailing whitespace and is not valid"},
    };
    for (auto const& c : refused) {
        try {
            optional.validate(c.setting);
            ADD_FAILURE() << c.setting << " accepted";
        } catch (LogicError const& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.module(), "Database");
        }
    }
    EXPECT_THROW(optional.validate("/a=lots"), LogicError);
}

// The message of the ValidationError that validateSpacePerDirectory throws, with module and code checked;
// empty when it passes.
std::string spaceRefusal(DbStorageLocations const& locations)
{
    try {
        DbDirectoryValidation::validateSpacePerDirectory("Packet Database", locations);
        return {};
    } catch (ValidationError const& e) {
        EXPECT_EQ(e.module(), "Packet Database");
        EXPECT_EQ(e.code(), 115);
        return e.message();
    }
}

TEST(DbDirectoryValidationTest, SpacePerDirectory)
{
    TempDir tmp;
    std::string const odd = tmp.file("q\"a&b");
    std::string const plain = tmp.file("plain");
    std::filesystem::create_directories(odd);
    std::filesystem::create_directories(plain);
    std::string const quotedOdd = "\"" + tmp.path().string() + "/q&\"a&&b\"";
    std::string const quotedPlain = "\"" + plain + "\"";

    File const volumeOf(plain);
    std::uint64_t const capacity = volumeOf.getVolumeSize();
    std::string const volume = volumeOf.getDrive();
    auto sizeText = [](std::uint64_t bytes) {
        std::ostringstream out;
        out << ByteSize(bytes);
        return out.str();
    };

    DbStorageLocations fits(1);
    fits[0].parse(plain, "MB", tier::Hot);
    fits[0].setMaxSizeBytes(capacity);
    EXPECT_EQ(spaceRefusal(fits), "");

    DbStorageLocations tooLarge = fits;
    tooLarge[0].setMaxSizeBytes(capacity + 1);
    EXPECT_EQ(spaceRefusal(tooLarge), "The database path " + quotedPlain + " is configured to hold " +
                                          sizeText(capacity + 1) + " but the capacity of " + volume + " is " +
                                          sizeText(capacity));

    // Two existing directories of one volume: the first names the second.
    EXPECT_EQ(spaceRefusal(DbDirectory::parseLocations(odd + ";" + plain, "MB", tier::Hot)),
              "The database path " + quotedOdd + " is on the same filesystem as " + quotedPlain);

    // Directories that do not exist are skipped, even two of them on one volume.
    EXPECT_EQ(spaceRefusal(DbDirectory::parseLocations(tmp.file("none1") + "=1EB;" + tmp.file("none2") + ";" + plain,
                                                       "MB", tier::Hot)),
              "");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("none1"))) << "the check creates nothing";
}

} // namespace
} // namespace zt::test
