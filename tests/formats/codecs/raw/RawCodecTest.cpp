// Raw image descriptions read and written: samples gathered from interleaved and separate files
// (made by ImageMagick, PIL and netpbm as well as by hand), every written colour format read back
// by our reader and its sample files by ImageMagick, and failures. Tests whose tool is missing are
// skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/pixel/PixelConvert.h"
#include "formats/codecs/raw/RawCodec.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/ImageLoader.h"

using namespace fmttest;

namespace {

constexpr uint32_t kW = 37, kH = 23;

class RawCodec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterRawFormat(); }
  std::string P(const std::string& name) const { return dir.Sys(name); }
  void Text(const std::string& name, const std::string& text) { WriteFileBytes(P(name), Bytes(text)); }
  Decoded Read(const std::string& name) { return DecodeFile(P(name)); }
  TempDir dir;
};

std::vector<uint8_t> FloatBytes(const std::vector<float>& v) {
  std::vector<uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

std::string Field(Decoded& d, TextField f) {
  return d.reader->Has(f) ? plat::ToUtf8(d.reader->Get(f)) : std::string();
}

}  // namespace

TEST_F(RawCodec, FloatRgbFromOneInterleavedFile) {
  // Two pixels of R, G, B floats; starts 0, 4, 8 and delta 12.
  const std::vector<float> samples = {0.25f, 0.5f, 1.0f, 0.0f, 0.125f, 0.75f};
  WriteFileBytes(P("f.bin"), FloatBytes(samples));
  Text("f.raw",
       "RawImage {\n width 2; height 1; format float32;\n file \"f.bin\";\n"
       " R { start 0; delta 12; }\n G { start 4; delta 12; }\n B { start 8; delta 12; }\n}\n");
  Decoded d = Read("f.raw");
  ASSERT_TRUE(d.Ok()) << std::hex << d.info << " " << d.read;
  EXPECT_EQ(d.image->Format(), PF_FBGRA);
  EXPECT_EQ(d.reader->GetColorModel(), CM_RGB);
  EXPECT_EQ(d.image->GetAlphaMode(), AM_NONE);
  rgImage* want = CreateImage(PF_FBGRA, 2, 1, false);
  const float linear[8] = {1.0f, 0.5f, 0.25f, 1.0f, 0.75f, 0.125f, 0.0f, 1.0f};
  std::memcpy(want->RowBytes(0), linear, sizeof linear);
  EncodeSRGBInPlaceBGRA(want);
  const std::vector<float> got = d.Floats();
  ASSERT_EQ(got.size(), 8u);
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(got[i], reinterpret_cast<const float*>(want->RowBytes(0))[i], 1e-6f) << i;
  want->Release();
}

TEST_F(RawCodec, SamplesFromTheDescriptionItselfAndPastTheEnd) {
  // No file: the samples come from the description's own bytes; start 10H is 16. The first 16
  // bytes are "RawImage {//0123" ... of which the grey samples start at byte 16.
  const std::string text = "RawImage {//0123\nwidth 4; height 2; L { start 10H; delta 2 } }";
  Text("self.raw", text);
  Decoded d = Read("self.raw");
  ASSERT_TRUE(d.Ok()) << std::hex << d.info << " " << d.read;
  ASSERT_EQ(d.image->Format(), PF_L);
  const std::vector<uint32_t> px = d.Bgra();
  for (uint32_t i = 0; i < 8; ++i) {
    const size_t at = 16 + 2 * i;
    const uint32_t v = at < text.size() ? uint8_t(text[at]) : 0;
    EXPECT_EQ(px[i], v * 0x010101u | 0xFF000000u) << i;
  }

}

TEST_F(RawCodec, SampleFilesThatCannotHoldThePictureAreRefused) {
  // Samples beyond a sample file's end once came out black with the read reported as a success;
  // a picture of 46000 x 46000 from a file of a few bytes took 10 GB. Both are refused before
  // any picture is made.
  WriteFileBytes(P("short.bin"), {1, 0, 2, 0, 3});
  WriteFileBytes(P("one.bin"), {9, 9, 9, 9});
  WriteFileBytes(P("four.bin"), {1, 2, 3, 4});
  struct Case {
    const char* what;
    std::string text;
    EngineResult info;
  } cases[] = {
      {"a file short of the last samples",
       "RawImage { width 2 height 2 format uint16 file \"short.bin\" L { } }", RG_E_CORRUPT},
      {"a start far before the file and a huge step",
       "RawImage { width 3 height 3 file \"one.bin\" L { start -10000000000; delta 7FFFFFFFFFh } }",
       RG_E_CORRUPT},
      {"a start past the end walking back into the file",
       "RawImage { width 4 height 1 file \"four.bin\" L { start 5; delta -1 } }", RG_E_CORRUPT},
      {"a second channel past the end",
       "RawImage { width 2 height 1 file \"four.bin\" R { } G { start 3 } B { } }", RG_E_CORRUPT},
      {"46000 x 46000 from four bytes",
       "RawImage { width 46000 height 46000 file \"four.bin\" L { } }", RG_E_CORRUPT},
      {"46000 x 46000 from one byte read again and again",
       "RawImage { width 46000 height 46000 file \"four.bin\" L { delta 0 } }", RG_E_CORRUPT},
      {"every sample inside, backwards",
       "RawImage { width 4 height 1 file \"four.bin\" L { start 3; delta -1 } }", RG_OK},
      {"a small picture of one repeated byte",
       "RawImage { width 64 height 64 file \"four.bin\" L { delta 0 } }", RG_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Text("bad.raw", c.text);
    Decoded d = Read("bad.raw");
    EXPECT_EQ(d.info, c.info);
    if (Succeeded(c.info)) {
      EXPECT_EQ(d.read, RG_OK);
    }
  }
}

TEST_F(RawCodec, ASampleFileCutAfterTheHeaderGivesAnIncompletePicture) {
  std::vector<uint8_t> bytes(4 * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(10 + i);
  WriteFileBytes(P("cut.bin"), bytes);
  Text("cut.raw", "RawImage { width 4 height 4 file \"cut.bin\" L { } }");
  rgIFileReader* reader = nullptr;
  ASSERT_EQ(OpenImageFile(&reader, plat::FromUtf8(P("cut.raw")).c_str(), true, nullptr), RG_OK);
  bytes.resize(6);  // the file loses its last rows between the header and the decode
  WriteFileBytes(P("cut.bin"), bytes);
  rgImage* image = CreateImage(PF_L, 4, 4, false);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(reader->ReadImage(image, false, nullptr, nullptr), RG_E_CORRUPT);
  // What the file still holds is kept.
  for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(image->RowBytes(0)[x], 10 + x);
  EXPECT_EQ(image->RowBytes(1)[0], 14);
  EXPECT_EQ(image->RowBytes(1)[1], 15);
  EXPECT_EQ(image->RowBytes(3)[3], 0);
  image->Release();
  reader->Release();
}

// The abort flag set while the channels are read (here by the progress report after the first
// of three): the read ends with the cancellation code, as every reader's does, also when the
// samples read so far were incomplete.
TEST_F(RawCodec, AnAbortDuringTheDecodeIsReportedAsCancelled) {
  struct AbortAfterFirstChannel : rgIProgress {
    uint8_t* flag = nullptr;
    uint32_t calls = 0;
    void Progress(uint32_t done, uint32_t total) override {
      ++calls;
      if (done == 1 && total == 3) *flag = 1;
    }
    void Started() override {}
  };
  std::vector<uint8_t> samples(8 * 8 * 3);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i);
  WriteFileBytes(P("rgb.bin"), samples);
  Text("rgb.raw", "RawImage { width 8 height 8 file \"rgb.bin\" R { } G { } B { } }");
  struct Case {
    const char* what;
    size_t keep;  // bytes the sample file keeps between the header and the decode
  } cases[] = {{"whole samples", samples.size()}, {"samples cut in the first channel", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(P("rgb.bin"), samples);
    rgIFileReader* reader = nullptr;
    ASSERT_EQ(OpenImageFile(&reader, plat::FromUtf8(P("rgb.raw")).c_str(), true, nullptr), RG_OK);
    WriteFileBytes(P("rgb.bin"), std::vector<uint8_t>(samples.begin(), samples.begin() + c.keep));
    rgImage* image = nullptr;
    ASSERT_EQ(CreateImageForReader(reader, &image, false, false), RG_OK);
    uint8_t abort = 0;
    auto* progress = new AbortAfterFirstChannel;
    progress->flag = &abort;
    EXPECT_EQ(reader->ReadImage(image, false, progress, &abort), RG_E_CANCELLED);
    EXPECT_GE(progress->calls, 1u);
    progress->Release();
    image->Release();
    reader->Release();
  }
}

TEST_F(RawCodec, SampleFilesAreNamedInsideTheDescriptionsFolder) {
  // A description could name any file ("/etc/passwd") and carry its bytes into the picture; a
  // FIFO or device named by it blocked the read for ever. Names are taken relative to the
  // description's folder, never outside it, and only regular files are read. The reads run in
  // a child that an alarm ends, so a regression fails instead of hanging.
  std::filesystem::create_directories(P("sub"));
  WriteFileBytes(P("sub/s.bin"), {7, 8, 9, 10});
  WriteFileBytes(P("s.bin"), {1, 2, 3, 4});
  ASSERT_EQ(mkfifo(P("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", P("zero"));
  struct Case {
    const char* what;
    std::string file;
    EngineResult info;
  } cases[] = {
      {"a name in the folder", "s.bin", RG_OK},
      {"a name in a sub-folder", "sub/s.bin", RG_OK},
      {"a name in a sub-folder with backslashes", "sub\\s.bin", RG_OK},
      {"an absolute name", "/etc/passwd", RG_E_OPEN},
      {"an absolute name of a file beside it", P("s.bin"), RG_E_OPEN},
      {"a name that climbs out", "../s.bin", RG_E_OPEN},
      {"a name that climbs out further down", "sub/../../s.bin", RG_E_OPEN},
      {"a FIFO", "pipe", RG_E_OPEN},
      {"a link to a device", "zero", RG_E_OPEN},
      {"a device", "/dev/zero", RG_E_OPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Text("named.raw", "RawImage { width 2 height 2 file \"" + c.file + "\" L { } }");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(5);
      Decoded d = Read("named.raw");
      _exit(d.info == c.info && (Failed(c.info) || d.read == RG_OK) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the read blocked";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(RawCodec, StepsThroughLargeFilesBothWays) {
  // A file of several read buffers walked forwards and backwards, with steps of one byte and of
  // more than a buffer. Backward walks once read a whole buffer ahead of every sample (a file of
  // n bytes cost n buffer reads); each buffer now ends at the sample asked for.
  std::vector<uint8_t> bytes(300000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  WriteFileBytes(P("big.bin"), bytes);
  struct Case {
    const char* name;
    uint32_t w, h;
    int64_t start, delta;
  };
  const Case cases[] = {
      {"forward by 1", 600, 500, 0, 1},
      {"backward by 1", 600, 500, 299999, -1},
      {"backward by 3", 400, 250, 299998, -3},
      {"backward by more than a buffer", 5, 1, 299000, -70001},
      {"forward by more than a buffer", 5, 1, 17, 70001},
  };
  for (const Case& c : cases) {
    Text("big.raw", "RawImage { width " + std::to_string(c.w) + " height " + std::to_string(c.h) +
                        " file \"big.bin\" L { start " + std::to_string(c.start) + "; delta " +
                        std::to_string(c.delta) + " } }");
    Decoded d = Read("big.raw");
    ASSERT_TRUE(d.Ok()) << c.name;
    const std::vector<uint32_t> px = d.Bgra();
    ASSERT_EQ(px.size(), size_t{c.w} * c.h) << c.name;
    for (size_t k = 0; k < px.size(); ++k) {
      const int64_t at = c.start + int64_t(k) * c.delta;
      const uint32_t v = at >= 0 && at < int64_t(bytes.size()) ? bytes[size_t(at)] : 0;
      ASSERT_EQ(px[k], v * 0x010101u | 0xFF000000u) << c.name << " pixel " << k;
    }
  }
}

TEST_F(RawCodec, ModelsAlphaAndTextFields) {
  WriteFileBytes(P("ycc.bin"), {128, 128, 128, 7});
  Text("ycc.raw",
       "RawImage { width 1 height 1 file \"ycc.bin\"\n Y { delta 4 } Cb { start 1 } Cr { start 2 }\n"
       " name \"Caf\xE9\"; copyright \"(c) me\"; comment \"multi word\" }");
  Decoded d = Read("ycc.raw");
  ASSERT_TRUE(d.Ok()) << std::hex << d.info << " " << d.read;
  EXPECT_EQ(d.reader->GetColorModel(), CM_YCBCR);
  EXPECT_EQ(d.Bgra()[0], 0xFF808080u);  // grey 128 through YCbCr
  EXPECT_EQ(Field(d, TF_TITLE), "Caf\xC3\xA9");
  EXPECT_EQ(Field(d, TF_COPYRIGHT), "(c) me");
  EXPECT_EQ(Field(d, TF_COMMENT), "multi word");

  Text("rgba.raw",
       "RawImage { width 1 height 1 file \"ycc.bin\"\n R { } G { start 1 } B { start 2 } A { start 3 } }");
  Decoded a = Read("rgba.raw");
  ASSERT_TRUE(a.Ok());
  EXPECT_EQ(a.image->GetAlphaMode(), AM_STRAIGHT);
  EXPECT_EQ(a.Bgra()[0], 0x07808080u);
}

TEST_F(RawCodec, Failures) {
  struct Case {
    const char* what;
    std::string text;
    EngineResult info, read;
  } cases[] = {
      {"zero width", "RawImage { width 0 height 2 L { } }", RG_E_CORRUPT, RG_OK},
      {"no channel", "RawImage { width 2 height 2 Q { } }", RG_E_CORRUPT, RG_OK},
      {"negative height", "RawImage { width 2 height -2 L { } }", RG_E_CORRUPT, RG_OK},
      {"huge", "RawImage { width 100000 height 100000 L { } }", RG_E_CORRUPT, RG_OK},
      {"missing sample file", "RawImage { width 2 height 2 L { file \"nothere.bin\" } }",
       RG_E_OPEN, RG_OK},
  };
  for (const Case& c : cases) {
    Text("bad.raw", c.text);
    Decoded d = Read("bad.raw");
    EXPECT_EQ(d.info, c.info) << c.what;
    if (Succeeded(c.info)) {
      EXPECT_EQ(d.read, c.read) << c.what;
    }
  }
  // Not a description at all.
  Text("not.raw", "RawImagE { }");
  rgMemoryBlock* src = rgMemoryBlock::CreateCopy("RawImagE { }", 12, u"x.raw");
  EXPECT_EQ(ProbeRaw(src), RG_E_UNKNOWNFORMAT);
  src->Release();
}

TEST_F(RawCodec, GreyWriteGivesOneFileAndOneBlock) {
  std::vector<uint8_t> grey(kW * kH);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 7);
  rgImage* image = MakeGreyImage(kW, kH, grey);
  image->GetTextInfo()->Set(TF_COMMENT, u"say \"hi\" \u00e9\u2019");
  ASSERT_EQ(WriteFile(image, P("g.raw"), u"Luminance", CF_GRAY8), RG_OK);
  image->Release();
  const std::vector<uint8_t> desc = ReadFileBytes(P("g.raw"));
  EXPECT_EQ(std::string(desc.begin(), desc.end()),
            "RawImage {\r\n\twidth 37;\r\n\theight 23;\r\n\tformat uint8;\r\n"
            "\tcomment \"say 'hi' \xE9'\";\r\n\tfile \"g.L\";\r\n"
            "\tL {\r\n\t\tstart 0;\r\n\t\tdelta 1;\r\n\t}\r\n}\r\n");
  EXPECT_EQ(ReadFileBytes(P("g.L")), grey);
  Decoded d = Read("g.raw");
  ASSERT_TRUE(d.Ok());
  EXPECT_EQ(d.image->Format(), PF_L);
  EXPECT_EQ(d.Indexes().size(), 0u);
  std::vector<uint32_t> want;
  for (uint8_t g : grey) want.push_back(g * 0x010101u | 0xFF000000u);
  EXPECT_EQ(d.Bgra(), want);
  EXPECT_EQ(Field(d, TF_COMMENT), "say 'hi' \xC3\xA9'");
}

// A description whose name was taken when it was to be put in place (another process wrote there
// meanwhile) is not written, and takes the sample files it had put at free names away again; the
// file at its name stays as it is.
TEST_F(RawCodec, ADescriptionThatCannotBePutInPlaceLeavesNoSampleFiles) {
  std::vector<uint8_t> grey(kW * kH, 0x40);
  rgImage* image = MakeGreyImage(kW, kH, grey);
  Text("g.raw", "made meanwhile");
  rgOutputCommit commit;
  commit.output.kind = plat::CommitCondition::kAbsent;  // the name was free when it was decided
  commit.companionsMayReplace = false;
  int systemError = 0;
  const std::u16string path = plat::FromUtf8(P("g.raw"));
  EXPECT_EQ(g_ImageLoader.WriteImageFile(image, path.c_str(),
                                         g_FormatRegistry.FindFormatByExtension(path.c_str(), true),
                                         u"Luminance", CF_GRAY8, 0, 0, nullptr, nullptr, nullptr,
                                         &systemError, &commit),
            RG_E_WRITE);
  image->Release();
  EXPECT_EQ(systemError, EEXIST);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Root()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"g.raw"});
  const std::vector<uint8_t> kept = ReadFileBytes(P("g.raw"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "made meanwhile");
}

TEST_F(RawCodec, EveryWrittenColourFormatReadsBack) {
  // Samples of every depth from one 16-bit source (exact at 16 bits; 8 bits by the high byte).
  std::vector<uint16_t> words(kW * kH * 4);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 2654435761u >> 7);
  struct Case {
    const char* name;
    const char16_t* option;
    ColorFormat flag;
    const char* files;  // extensions written
    uint32_t channels, sample;
  } cases[] = {
      {"8-bit grey", u"Luminance", CF_GRAY8, "L", 1, 1},
      {"16-bit grey", u"Luminance", CF_GRAY16, "L", 1, 2},
      {"float grey", u"Luminance", CF_GRAYF, "L", 1, 4},
      {"24-bit", u"Interleaved", CF_RGB24, "RGB", 3, 1},
      {"32-bit", u"Interleaved", CF_RGBA32, "RGBA", 4, 1},
      {"48-bit", u"Interleaved", CF_RGB48, "RGB", 3, 2},
      {"64-bit", u"Interleaved", CF_RGBA64, "RGBA", 4, 2},
      {"float colour", u"Interleaved", CF_RGBF, "RGB", 3, 4},
      {"float colour with alpha", u"Interleaved", CF_RGBAF, "RGBA", 4, 4},
      {"separated 32-bit", u"Separated", CF_RGBA32, "R G B A", 4, 1},
      {"separated 48-bit", u"Separated", CF_RGB48, "R G B", 3, 2},
  };
  for (const Case& c : cases) {
    TempDir sub;
    // The source in the pixel format the flag asks for.
    PixelFormat format = c.channels == 1 ? (c.sample == 1 ? PF_L : c.sample == 2 ? PF_WL : PF_FL)
                                         : (c.sample == 1 ? PF_BGRA : c.sample == 2 ? PF_WBGRA : PF_FBGRA);
    rgImage* image = CreateImage(format, kW, kH, false);
    ASSERT_NE(image, nullptr);
    const uint32_t per = c.channels == 1 ? 1 : 4;
    for (uint32_t y = 0; y < kH; ++y) {
      uint8_t* row = image->RowBytes(y);
      for (uint32_t i = 0; i < kW * per; ++i) {
        const uint16_t w = words[y * kW * 4 + i];
        if (c.sample == 1) row[i] = uint8_t(w >> 8);
        if (c.sample == 2) std::memcpy(row + 2 * i, &w, 2);
        if (c.sample == 4) {
          const float f = w / 65535.0f;
          std::memcpy(row + 4 * i, &f, 4);
        }
      }
    }
    image->SetAlphaMode(c.channels == 4 ? AM_STRAIGHT : AM_NONE);
    const std::string path = sub.Sys("out.raw");
    // What the batch asks before writing: the files a write makes besides the description.
    std::vector<plat::WString> listed;
    ASSERT_EQ(ListCompanionFiles(GetRawEntry(), image, plat::FromUtf8(path).c_str(), c.option,
                                 c.flag, false, &listed),
              RG_OK);
    ASSERT_EQ(WriteFile(image, path, c.option, c.flag), RG_OK) << c.name;
    std::string exts = c.files;
    std::vector<plat::WString> written;
    for (size_t at = 0; at < exts.size();) {
      const size_t end = exts.find(' ', at) == std::string::npos ? exts.size() : exts.find(' ', at);
      const std::string ext = exts.substr(at, end - at);
      EXPECT_EQ(ReadFileBytes(sub.Sys("out." + ext)).size(),
                size_t{kW} * kH * c.sample * (ext.size() == 1 && c.channels > 1 ? 1 : c.channels))
          << c.name << " " << ext;
      written.push_back(plat::FromUtf8(sub.Sys("out." + ext)));
      at = end + 1;
    }
    EXPECT_EQ(listed, written) << c.name;
    // The description and its sample files, nothing else (no temporary file is left).
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(sub.Sys(""))) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, written.size() + 1) << c.name;

    // Our reader gives the source back (floats through the framework's sRGB round trip).
    Decoded d = DecodeFile(path);
    ASSERT_TRUE(d.Ok()) << c.name << std::hex << " " << d.info << " " << d.read;
    ASSERT_EQ(d.image->Format(), format) << c.name;
    EXPECT_EQ(d.image->GetAlphaMode(), c.channels == 4 ? AM_STRAIGHT : AM_NONE) << c.name;
    size_t bad = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      const uint8_t* a = image->RowBytes(y);
      const uint8_t* b = d.image->RowBytes(y);
      for (uint32_t i = 0; i < kW * per; ++i) {
        if (c.channels == 3 && i % 4 == 3) {
          // No alpha samples: alpha is full.
          const uint8_t* s = b + c.sample * i;
          const bool full = c.sample == 1   ? s[0] == 255
                            : c.sample == 2 ? (s[0] == 255 && s[1] == 255)
                                            : *reinterpret_cast<const float*>(s) == 1.0f;
          if (!full) ++bad;
          continue;
        }
        if (c.sample == 4) {
          float fa, fb;
          std::memcpy(&fa, a + 4 * i, 4);
          std::memcpy(&fb, b + 4 * i, 4);
          if (std::fabs(fa - fb) > 1e-4f) ++bad;
        } else if (std::memcmp(a + c.sample * i, b + c.sample * i, c.sample) != 0) {
          ++bad;
        }
      }
    }
    EXPECT_EQ(bad, 0u) << c.name;
    image->Release();
  }
}

TEST_F(RawCodec, WrittenSampleFilesReadInImageMagick) {
  if (!HaveTool(kConvert)) GTEST_SKIP() << kConvert << " is missing";
  std::vector<uint32_t> pattern = TestPattern(kW, kH);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = (pattern[i] & 0xFFFFFFu) | uint32_t(i * 3 & 0xFF) << 24;
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  struct Case {
    const char* name;
    const char16_t* option;
    ColorFormat flag;
    std::string read;  // ImageMagick's reading of the samples, into ref.pam
    bool alpha;
  } cases[] = {
      {"24-bit", u"Interleaved", CF_RGB24, "-depth 8 rgb:" + P("out.RGB"), false},
      {"32-bit", u"Interleaved", CF_RGBA32, "-depth 8 rgba:" + P("out.RGBA"), true},
      {"48-bit", u"Interleaved", CF_RGB48, "-depth 16 -endian LSB rgb:" + P("out.RGB"), false},
      {"separated 24-bit", u"Separated", CF_RGB24,
       "-depth 8 gray:" + P("out.R") + " gray:" + P("out.G") + " gray:" + P("out.B") +
           " -combine",
       false},
  };
  for (const Case& c : cases) {
    rgImage* image = MakeBgraImage(kW, kH, pattern, AM_STRAIGHT);
    ASSERT_EQ(WriteFile(image, P("out.raw"), c.option, c.flag), RG_OK) << c.name;
    image->Release();
    ASSERT_TRUE(RunShell(std::string(kConvert) + " -size " + size + " " + c.read +
                         " -depth 8 pam:" + P("ref.pam")))
        << c.name;
    const Pnm theirs = ReadPnm(P("ref.pam"));
    ASSERT_TRUE(theirs.ok) << c.name;
    CountDifferences(theirs.bgra, pattern, kW, c.alpha ? 0xFFFFFFFFu : 0xFFFFFFu, c.name);
  }
}

TEST_F(RawCodec, SampleFilesOfTheToolsRead) {
  const std::vector<uint32_t> pattern = TestPattern(kW, kH);
  WritePpm(P("in.ppm"), kW, kH, pattern);
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  struct Case {
    const char* name;
    std::string make;  // writes the sample file s.bin
    std::string description;
    PixelFormat format;
  } cases[] = {
      {"ImageMagick RGB", std::string(kConvert) + " " + P("in.ppm") + " -depth 8 rgb:" + P("s.bin"),
       "RawImage { width 37 height 23 file \"s.bin\" R { delta 3 } G { start 1 delta 3 } "
       "B { start 2 delta 3 } }",
       PF_BGRA},
      {"ImageMagick 16-bit BGR", std::string(kConvert) + " " + P("in.ppm") +
                                     " -depth 16 -endian LSB bgr:" + P("s.bin"),
       "RawImage { width 37 height 23 format uint16 file \"s.bin\" B { delta 6 } "
       "G { start 2 delta 6 } R { start 4 delta 6 } }",
       PF_WBGRA},
      {"netpbm PPM past its header", "ppmtoppm < " + P("in.ppm") + " > " + P("s.bin"),
       "RawImage { width 37 height 23 file \"s.bin\" R { start 0Dh delta 3 } "
       "G { start 0Eh delta 3 } B { start 0Fh delta 3 } }",
       PF_BGRA},
      {"PIL planes", "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + P("in.ppm") +
                         "'); open('" + P("s.bin") +
                         "', 'wb').write(b''.join(b.tobytes() for b in im.split()))\"",
       "RawImage { width 37 height 23 file \"s.bin\" R { } G { start 851 } B { start 1702 } }",
       PF_BGRA},
  };
  for (const Case& c : cases) {
    const std::string tool = c.make.substr(0, c.make.find(' '));
    if (tool.find("python") != std::string::npos ? PythonWithPil().empty() : !HaveTool(tool)) continue;
    ASSERT_TRUE(RunShell(c.make)) << c.name;
    Text("s.raw", c.description);
    Decoded d = Read("s.raw");
    ASSERT_TRUE(d.Ok()) << c.name << std::hex << " " << d.info << " " << d.read;
    EXPECT_EQ(d.image->Format(), c.format) << c.name;
    CountDifferences(d.Bgra(), pattern, kW, 0xFFFFFFFFu, c.name);
  }
}

namespace {

// The description and its sample files replace the older ones together or not at all: when one
// sample file cannot be written, the older description and every older sample file stay as they
// were, and no temporary file is left.
TEST_F(RawCodec, AFailedWriteKeepsTheOlderDescriptionAndSamples) {
  Text("out.raw", "older description");
  WriteFileBytes(P("out.R"), {1, 2, 3});
  WriteFileBytes(P("out.G"), {4, 5, 6});
  // The blue samples cannot go where a folder is.
  std::filesystem::create_directory(P("out.B"));
  rgImage* image = CreateImage(PF_BGRA, kW, kH, false);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(WriteFile(image, P("out.raw"), u"Separated", CF_RGB24), RG_E_CREATE);
  image->Release();
  const std::vector<uint8_t> description = ReadFileBytes(P("out.raw"));
  EXPECT_EQ(std::string(description.begin(), description.end()), "older description");
  EXPECT_EQ(ReadFileBytes(P("out.R")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(ReadFileBytes(P("out.G")), (std::vector<uint8_t>{4, 5, 6}));
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(P(""))) {
    EXPECT_NE(e.path().filename().string().rfind(".cvx", 0), 0u) << e.path();
    ++entries;
  }
  EXPECT_EQ(entries, 4u);
}

}  // namespace
