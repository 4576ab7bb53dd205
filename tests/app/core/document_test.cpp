// The document: defaults, the settings file (read, short, save), identity accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/document.h"
#include "common/text.h"
#include "tests/support/scratch_folder.h"

namespace fennwick {
namespace {

using testing::ScratchFolder;

std::string Field(const char* field, size_t size) { return std::string(FieldText(field, size)); }

std::vector<char> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

TEST(DocumentTest, ConstructorDefaults) {
    CFennwickDoc document;
    for (int channel = 0; channel < kDocumentChannelCount; ++channel) {
        SCOPED_TRACE(channel);
        const ChannelSettings& settings = document.Channel(channel);
        EXPECT_EQ(settings.baudRate, 115200);
        EXPECT_EQ(document.PortNumber(channel), channel == 0 ? 1 : 0);
        EXPECT_EQ(Field(settings.modemPath, sizeof settings.modemPath), "");
        EXPECT_EQ(Field(settings.productConfigPath, sizeof settings.productConfigPath), "");
        EXPECT_EQ(document.downloading[channel].load(), 0);
        EXPECT_EQ(document.FirmwareText(channel), "No Phone");
        EXPECT_FALSE(document.Probe(channel).port.IsOpen());
    }
    // Every byte besides baudRate and channel 0's port number is zero.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&document.Channel(3));
    for (size_t i = 0; i < offsetof(ChannelSettings, baudRate); ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(document.SoftwareVersion(), "Kein Ger\xc3\xa4t");
    EXPECT_EQ(document.ImeiText(), "");
}

TEST(DocumentTest, NoSettingsFileKeepsDefaultsAndSetsDeviceStatus) {
    ScratchFolder folder;
    CFennwickDoc document;
    std::vector<std::string> reports;
    const std::string path = CFennwickDoc::DefaultSettingsPath(folder.Path());
    EXPECT_EQ(std::filesystem::path(path).filename().string(), "WCDMA_DL_Setting.cfg");
    EXPECT_TRUE(document.OnNewDocument(path, [&](const std::string& text) { reports.push_back(text); }));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(document.SettingsPath(), path);
    EXPECT_EQ(document.PortNumber(0), 1);
    EXPECT_EQ(document.deviceStatus[0].load(), kDeviceNoAnswer);  // port 1 known
    for (int channel = 1; channel < kDocumentChannelCount; ++channel)
        EXPECT_EQ(document.deviceStatus[channel].load(), kDeviceNoPort);
}

TEST(DocumentTest, FullSettingsFileIsReadRecordByRecord) {
    ScratchFolder folder;
    const auto path = folder.Folder() / kSettingsFileName;
    // Build an image whose records are all different, with a path lacking its terminator.
    std::vector<ChannelSettings> image(kDocumentChannelCount);
    std::memset(image.data(), 0, kSettingsFileSize);
    for (int channel = 0; channel < kDocumentChannelCount; ++channel) {
        ChannelSettings& record = image[channel];
        FormatBounded(record.modemPath, sizeof record.modemPath, "C:\\fw%d\\modem.wrapped", channel);
        FormatBounded(record.productConfigPath, sizeof record.productConfigPath, "pc%d", channel);
        record.portNumber = channel == 5 ? 0 : 10 + channel;
        record.baudRate = 9600 + channel;
    }
    std::memset(image[2].nocdPath, 'N', sizeof image[2].nocdPath);  // full width, no NUL
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), kSettingsFileSize);
    }

    CFennwickDoc document;
    std::vector<std::string> reports;
    document.OnNewDocument(path.string(), [&](const std::string& text) { reports.push_back(text); });
    EXPECT_TRUE(reports.empty());
    for (int channel = 0; channel < kDocumentChannelCount; ++channel) {
        SCOPED_TRACE(channel);
        const ChannelSettings& record = document.Channel(channel);
        EXPECT_EQ(Field(record.modemPath, sizeof record.modemPath),
                  "C:\\fw" + std::to_string(channel) + "\\modem.wrapped");
        EXPECT_EQ(Field(record.productConfigPath, sizeof record.productConfigPath),
                  "pc" + std::to_string(channel));
        EXPECT_EQ(document.PortNumber(channel), channel == 5 ? 0 : 10 + channel);
        EXPECT_EQ(record.baudRate, 9600 + channel);
        EXPECT_EQ(document.deviceStatus[channel].load(), channel == 5 ? kDeviceNoPort : kDeviceNoAnswer);
    }
    EXPECT_EQ(Field(document.Channel(2).nocdPath, sizeof document.Channel(2).nocdPath),
              std::string(256, 'N'));
}

TEST(DocumentTest, ShortOrUnreadableSettingsFileIsReportedAndStartUpGoesOn) {
    struct Case {
        const char* name;
        size_t bytes;  // file size; SIZE_MAX: a folder in the file's place
    };
    const Case cases[] = {{"empty", 0}, {"one record", 2320}, {"one byte short", 18559},
                          {"folder", SIZE_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const auto path = folder.Folder() / kSettingsFileName;
        if (c.bytes == SIZE_MAX) {
            std::filesystem::create_directory(path);
        } else {
            std::ofstream out(path, std::ios::binary);
            out << std::string(c.bytes, '\x7f');
        }
        CFennwickDoc document;
        std::vector<std::string> reports;
        EXPECT_TRUE(document.OnNewDocument(path.string(),
                                           [&](const std::string& text) { reports.push_back(text); }));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(path.string()), std::string::npos) << reports[0];
        // Nothing of the broken file was taken: the defaults stand.
        EXPECT_EQ(document.PortNumber(0), 1);
        EXPECT_EQ(document.Channel(0).baudRate, 115200);
        EXPECT_EQ(document.Channel(0).modemPath[0], '\0');
        EXPECT_EQ(document.deviceStatus[0].load(), kDeviceNoAnswer);
    }
}

TEST(DocumentTest, SaveWritesTheEightRecordsAndReadsBack) {
    ScratchFolder folder;
    const auto path = folder.Folder() / kSettingsFileName;
    CFennwickDoc document;
    document.OnNewDocument(path.string(), nullptr);
    CopyBounded(document.Channel(0).payloadFolder, 256, "C:\\Program Files\\Windows Service\\Icera");
    CopyBounded(document.Channel(7).loaderPath, 256, "L7");
    document.SetPortNumber(0, 12);

    std::string error;
    ASSERT_TRUE(document.Save(error)) << error;
    const std::vector<char> bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 18560u);
    int32_t port = 0;
    std::memcpy(&port, bytes.data() + 2312, 4);
    EXPECT_EQ(port, 12);
    int32_t baud = 0;
    std::memcpy(&baud, bytes.data() + 7 * 2320 + 2316, 4);
    EXPECT_EQ(baud, 115200);
    EXPECT_EQ(std::string(bytes.data() + 7 * 2320 + 256), "L7");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

    CFennwickDoc reread;
    ASSERT_TRUE(reread.ReadSettingsFile(path.string(), error)) << error;
    EXPECT_EQ(std::memcmp(&reread.Channel(0), &document.Channel(0), sizeof(ChannelSettings)), 0);
    EXPECT_EQ(std::memcmp(&reread.Channel(7), &document.Channel(7), sizeof(ChannelSettings)), 0);
}

TEST(DocumentTest, FailedSaveKeepsThePreviousFile) {
    ScratchFolder folder;
    const auto path = folder.Folder() / kSettingsFileName;
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(kSettingsFileSize, 'A');
    }
    // The temporary file cannot be created where a folder of its name stands.
    std::filesystem::create_directory(path.string() + ".tmp");
    std::filesystem::create_directory(path.string() + ".tmp/x");
    CFennwickDoc document;
    std::string error;
    EXPECT_FALSE(document.SaveSettingsFile(path.string(), error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_EQ(ReadAll(path), std::vector<char>(kSettingsFileSize, 'A'));
}

TEST(DocumentTest, IdentityTextsAreCutToTheirSlots) {
    CFennwickDoc document;
    document.SetSoftwareVersion(std::string(100, 'V'));
    EXPECT_EQ(document.SoftwareVersion(), std::string(63, 'V'));
    document.SetVersionSlot5("NULL");
    EXPECT_EQ(document.VersionSlot5(), "NULL");
    EXPECT_EQ(std::string(document.VersionRecord().slots3to10[2]), "NULL");
    EXPECT_EQ(document.SoftwareVersion(), std::string(63, 'V'));  // neighbours untouched
    document.SetFirmwareText(3, std::string(2000, 'F'));
    EXPECT_EQ(document.FirmwareText(3), std::string(1023, 'F'));
    EXPECT_EQ(document.FirmwareText(2), "No Phone");
}

TEST(DocumentTest, OpenProbePortOnMissingPortFails) {
    ScratchFolder folder;
    CFennwickDoc document;
    // COM0 never names a port; a port number beyond any mapping fails too.
    EXPECT_EQ(document.OpenProbePort(0, 0, 115200), 0);
    EXPECT_FALSE(document.Probe(0).port.IsOpen());
    document.CloseProbePort(0);  // closing a closed probe is harmless
    EXPECT_FALSE(document.Probe(0).port.IsOpen());
}

}  // namespace
}  // namespace fennwick
