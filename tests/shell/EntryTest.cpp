// The exported functions, Load, the status convention of the main entry,
// Describe, clip preferences and the life of an instance.
#if !defined(_WIN32)
#include <elf.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "tests/shell/Session.h"

namespace zarvik::test {
namespace {

using ofxhost::Fault;
using ofxhost::Host;
using ofxhost::HostOptions;

// Checks what the built plug-in answers to a test host, from its exported symbols to the
// destruction of an instance. The tests that send actions build a Session, some damage its host by
// removing a suite or adding a fault, and then compare the returned status and the properties left
// on the host's objects. The moment of the damage matters: it must come before the action under
// test but after the preparatory actions that have to succeed. Tests that call Load themselves
// pass false as the Session's second argument. The export check needs no host: it parses the
// binary on disk, with a PE or an ELF reader chosen by platform.
constexpr const char *description = "Zarvik 1.0.0: motion damage, freezes, echoes, bursts, "
                                    "selective corruption and reorderable stages.";

TEST(Entry, PluginRecord) {
  ASSERT_EQ(bundle().count(), 1);
  const OfxPlugin *p = bundle().plugin(0);
  // A fatal check, because the lines below dereference the record; the identifier gets the same
  // treatment before strchr reads it.
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->pluginApi, "OfxImageEffectPluginAPI");
  EXPECT_EQ(p->apiVersion, 1);
  ASSERT_NE(p->pluginIdentifier, nullptr);
  EXPECT_NE(std::strchr(p->pluginIdentifier, '.'), nullptr) << "reverse-domain identifier";
  EXPECT_EQ(p->pluginVersionMajor, 0u);
  EXPECT_EQ(p->pluginVersionMinor, 3u);
  EXPECT_NE(p->setHost, nullptr);
  EXPECT_NE(p->mainEntry, nullptr);
  // With a count of 1 only index 0 is valid, so the nearest index on either side has to give null
  // and not a neighbouring address.
  EXPECT_EQ(bundle().plugin(1), nullptr);
  EXPECT_EQ(bundle().plugin(-1), nullptr);
}

#if defined(_WIN32)
// The names in a 64-bit PE file's export directory.
std::set<std::string> exportedSymbols(const std::string &path) {
  // The whole file is held in memory so that the header fields can be followed by offset in
  // whatever order they point.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reads a little-endian field after a bounds check; memcpy is used because the offset may be
  // unaligned. Widening to size_t keeps the later address sums from being done in 32 bits.
  auto read32 = [&](std::size_t offset) {
    if (offset + 4 > file.size()) throw std::runtime_error("truncated PE file");
    std::uint32_t v;
    std::memcpy(&v, file.data() + offset, 4);
    return std::size_t(v);
  };
  // Reads four bytes and keeps the low two, which are the first two in the file on a little-endian
  // machine. The bounds check therefore still asks for four bytes.
  auto read16 = [&](std::size_t offset) { return read32(offset) & 0xffff; };
  // The DOS header stores the position of the PE signature at 0x3c. The signature takes 4 bytes
  // and the file header 20, which is why the optional header starts at pe + 24.
  const std::size_t pe = read32(0x3c);
  if (read32(pe) != 0x4550 || read16(pe + 24) != 0x20b)
    throw std::runtime_error("not a 64-bit PE file");
  const std::size_t sections = read16(pe + 6);
  const std::size_t optional = pe + 24;
  // The section table follows the optional header, whose size is read from the file because it can
  // vary. With pe = 128 and a size of 240, the optional header is at 152 and the table at 392.
  const std::size_t firstSection = optional + read16(pe + 20);
  // The file offset of a relative virtual address, through the section table.
  auto offsetOf = [&](std::size_t rva) {
    // Each section header is 40 bytes, with the virtual size at 8, the virtual address at 12 and
    // the file position at 20. For a section at address 0x3000 of size 0x200 stored at 0x1800,
    // address 0x3010 gives 0x10 + 0x1800 = 0x1810.
    for (std::size_t i = 0; i < sections; ++i) {
      const std::size_t h = firstSection + i * 40;
      const std::size_t start = read32(h + 12), size = read32(h + 8), raw = read32(h + 20);
      if (rva >= start && rva < start + size) return rva - start + raw;
    }
    throw std::runtime_error("address outside every section");
  };
  std::set<std::string> names;
  // The data directories start 112 bytes into a 64-bit optional header, and the export table is
  // the first of them. An address of 0 means that the binary exports nothing, so the set stays
  // empty.
  const std::size_t directory = read32(optional + 112); // export table entry
  if (directory == 0) return names;
  const std::size_t table = offsetOf(directory);
  // This is the number of names, not of functions: an export that has only an ordinal does not
  // appear in the result.
  const std::size_t count = read32(table + 24);
  const std::size_t namePointers = offsetOf(read32(table + 32));
  // The name table holds 4-byte relative addresses, so each one goes through offsetOf again before
  // its null-terminated text can be read.
  for (std::size_t i = 0; i < count; ++i)
    names.insert(file.data() + offsetOf(read32(namePointers + 4 * i)));
  return names;
}

#else
// The names of the defined, non-local symbols of an ELF file's dynamic table.
std::set<std::string> exportedSymbols(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Checks the range before handing out a pointer into the file. A 64-byte header asked of a
  // 40-byte file throws, which fails the test instead of reading past the buffer.
  auto at = [&](std::size_t offset, std::size_t size) {
    if (offset + size > file.size()) throw std::runtime_error("truncated ELF file");
    return file.data() + offset;
  };
  Elf64_Ehdr header;
  std::memcpy(&header, at(0, sizeof header), sizeof header);
  // The class is checked along with the magic because the Elf64 structures used below would
  // misread a 32-bit file.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error("not a 64-bit ELF file");
  // Steps by the entry size that the file declares, not by sizeof, and copies the header out so
  // that alignment in the buffer does not matter.
  auto section = [&](std::size_t i) {
    Elf64_Shdr s;
    std::memcpy(&s, at(header.e_shoff + i * header.e_shentsize, sizeof s), sizeof s);
    return s;
  };
  std::set<std::string> names;
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr table = section(i);
    if (table.sh_type != SHT_DYNSYM) continue;
    // The link field of a dynamic symbol table is the index of the string table that holds its
    // names; st_name is an offset into that one.
    const Elf64_Shdr strings = section(table.sh_link);
    for (std::size_t k = 0; k < table.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, at(table.sh_offset + k * sizeof sym, sizeof sym), sizeof sym);
      // Undefined symbols are imports, and local ones cannot be linked against from outside. Weak
      // definitions pass this filter and count as exports. The reserved first entry of the table
      // is undefined, so it drops out here too.
      if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL) continue;
      names.insert(at(strings.sh_offset + sym.st_name, 1));
    }
  }
  return names;
}

#endif

// Sets are compared for equality, so a missing entry point fails and so does an additional symbol
// that leaks out of the binary.
TEST(Entry, BinaryExportsOnlyTheTwoEntryPoints) {
  EXPECT_EQ(exportedSymbols(ZARVIK_BUNDLE_BINARY),
            (std::set<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin"}));
}

TEST(Entry, LoadNeedsTheHostRecordAndEverySuite) {
  // One host defect and the status Load must give for it. The complete host comes first as the
  // control, which shows that the failures below come from the defect.
  struct Case {
    const char *name;
    std::function<void(Session &)> spoil;
    OfxStatus load;
  } cases[] = {
      {"complete host", [](Session &) {}, ofx::StatOK},
      {"no host record", [](Session &s) { s.plugin.record().setHost(nullptr); },
       ofx::StatErrMissingHostFeature},
      {"no fetch function", [](Session &s) { s.host.removeFetchSuite(); },
       ofx::StatErrMissingHostFeature},
      {"no image-effect suite", [](Session &s) { s.host.removeSuite(ofx::ImageEffectSuite); },
       ofx::StatErrMissingHostFeature},
      {"no property suite", [](Session &s) { s.host.removeSuite(ofx::PropertySuite); },
       ofx::StatErrMissingHostFeature},
      {"no parameter suite", [](Session &s) { s.host.removeSuite(ofx::ParameterSuite); },
       ofx::StatErrMissingHostFeature},
      {"no value reads",
       [](Session &s) { s.host.removeFunction(ofx::ParameterSuite, "paramGetValueAtTime"); },
       ofx::StatErrMissingHostFeature},
      {"no string writes",
       [](Session &s) { s.host.removeFunction(ofx::PropertySuite, "propSetString"); },
       ofx::StatErrMissingHostFeature},
      {"no abort query", [](Session &s) { s.host.removeFunction(ofx::ImageEffectSuite, "abort"); },
       ofx::StatErrMissingHostFeature},
      // The look commands check their own functions when a button is pressed.
      {"no edit groups",
       [](Session &s) { s.host.removeFunction(ofx::ParameterSuite, "paramEditBegin"); },
       ofx::StatOK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The Session leaves Load to the test, since the defect must be in place before the plug-in
    // looks for its suites.
    Session s({}, false);
    c.spoil(s);
    ASSERT_EQ(s.plugin.load(), c.load);
    ofxhost::Effect &d = s.host.makeDescriptor();
    // After a failed Load the plug-in refuses Describe and even an action name it does not know,
    // where a loaded one would answer the latter with the default reply. A null action name is a
    // bad value in both states, and Unload succeeds in both.
    const OfxStatus later = c.load == ofx::StatOK ? ofx::StatOK : ofx::StatErrMissingHostFeature;
    EXPECT_EQ(s.plugin.describe(d), later);
    EXPECT_EQ(s.plugin.action("NoSuchAction", d.handle()),
              c.load == ofx::StatOK ? ofx::StatReplyDefault : ofx::StatErrMissingHostFeature);
    EXPECT_EQ(s.plugin.action(nullptr), ofx::StatErrValue);
    EXPECT_EQ(s.plugin.unload(), ofx::StatOK);
  }
}

// The default reply tells the host to do what it would do anyway. The empty name and the
// all-lowercase Describe show that names are matched exactly, including case.
TEST(Entry, ActionsTheShellLeavesToTheHost) {
  Session s;
  ofxhost::Effect &d = s.described();
  for (const char *action :
       {"OfxActionBeginInstanceChanged", "OfxActionEndInstanceChanged",
        "OfxImageEffectActionGetRegionOfDefinition", "OfxImageEffectActionGetTimeDomain",
        "OfxImageEffectActionBeginSequenceRender", "", "ofxactiondescribe"})
    EXPECT_EQ(s.plugin.action(action, d.handle()), ofx::StatReplyDefault) << action;
  EXPECT_EQ(s.plugin.action(nullptr, d.handle()), ofx::StatErrValue);
}

// A host short of memory asks for caches back (the memory itself is checked
// in the peak-memory test).
TEST(Entry, PurgeCachesIsAnswered) {
  Session s;
  auto e = s.instance();
  EXPECT_EQ(s.plugin.action(ofx::ActionPurgeCaches, e->effect().handle()), ofx::StatOK);
}

TEST(Entry, TemporalAccessFollowsTheHostAnswer) {
  // Granted first, so that a later host without an answer must clear it.
  struct Case {
    const char *name;
    HostOptions options;
    // A fault makes the query itself fail. Load must still succeed then, with temporal access
    // declared as 0, just as when the host gives no answer.
    std::optional<Fault> fault;
    int declared;
  } cases[] = {
      {"granted", {true, true}, std::nullopt, 1},
      {"no answer", {true, false}, std::nullopt, 0},
      {"granted again", {true, true}, std::nullopt, 1},
      {"refused", {false, true}, std::nullopt, 0},
      {"granted but the query fails",
       {true, true},
       Fault{"propGetInt", ofx::StatErrBadHandle, ofx::PropTemporalClipAccess},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.options, false);
    // Added before Load and Describe, so the query meets the fault in whichever of the two it is
    // made.
    if (c.fault) s.host.addFault(*c.fault);
    ASSERT_EQ(s.plugin.load(), ofx::StatOK);
    ofxhost::Effect &d = s.described();
    EXPECT_EQ(d.properties().getInt(ofx::PropTemporalClipAccess), c.declared);
    // The effect and its Source clip each carry the property, and the two have to agree.
    EXPECT_EQ(d.clip("Source")->properties().getInt(ofx::PropTemporalClipAccess), c.declared);
  }
}

TEST(Entry, DescribeProperties) {
  Session s;
  // Only Describe runs on this descriptor, without DescribeInContext, so the full list of names
  // below covers what Describe alone writes.
  ofxhost::Effect &d = s.host.makeDescriptor();
  ASSERT_EQ(s.plugin.describe(d), ofx::StatOK);
  const ofxhost::PropertySet &p = d.properties();
  EXPECT_EQ(p.getString(ofx::PropLabel), "Tavisk Zarvik");
  EXPECT_EQ(p.getString(ofx::PropGrouping), "Tavisk Brennel");
  // Multi-valued properties are compared as vectors, so the order of contexts and of pixel depths
  // is part of the check.
  EXPECT_EQ(p.getStrings(ofx::PropSupportedContexts),
            (std::vector<std::string>{ofx::ContextFilter, ofx::ContextGeneral}));
  EXPECT_EQ(p.getStrings(ofx::PropSupportedPixelDepths),
            (std::vector<std::string>{ofx::BitDepthFloat, ofx::BitDepthShort, ofx::BitDepthByte}));
  EXPECT_EQ(p.getInt(ofx::PropSupportsTiles), 0);
  EXPECT_EQ(p.getInt(ofx::PropSupportsMultiResolution), 0);
  EXPECT_EQ(p.getInt(ofx::PropTemporalClipAccess), 1);
  EXPECT_EQ(p.getInt(ofx::PropHostFrameThreading), 0);
  EXPECT_EQ(p.getString(ofx::PropRenderThreadSafety), ofx::RenderFullySafe);
  EXPECT_EQ(p.getString(ofx::PropPluginDescription), description);
  EXPECT_EQ(p.getString(ofx::PropVersionLabel), "1.0.0");
  // The overlay's entry is the only other property; the draw-suite overlay
  // only where the host offers the draw suite.
  EXPECT_EQ(p.type(ofx::PropOverlayInteractV1), ofxhost::PropType::Pointer);
  EXPECT_NE(p.getPointer(ofx::PropOverlayInteractV1), nullptr);
  // Both lists are sorted, so the order of writing is free, but the set of names is not: a
  // property newly written by Describe must be added to the expected list.
  std::vector<std::string> names = p.names();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{ofx::PropType, // the host's own
                                    ofx::PropLabel,
                                    ofx::PropGrouping,
                                    ofx::PropSupportedContexts,
                                    ofx::PropSupportedPixelDepths,
                                    ofx::PropSupportsTiles,
                                    ofx::PropSupportsMultiResolution,
                                    ofx::PropTemporalClipAccess,
                                    ofx::PropHostFrameThreading,
                                    ofx::PropRenderThreadSafety,
                                    ofx::PropPluginDescription,
                                    ofx::PropVersionLabel,
                                    ofx::PropOverlayInteractV1};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// The same host error can be harmless or fatal depending on the property. An unsupported
// description or version label is tolerated, while an unsupported tiles flag ends Describe with
// that status. For the two texts, other errors such as a plain failure still pass through. A
// refused overlay entry costs only the overlay.
TEST(Entry, DescribeFailures) {
  struct Case {
    const char *name;
    Fault fault;
    OfxStatus status;
  } cases[] = {
      {"description unsupported",
       {"propSetString", ofx::StatErrUnsupported, ofx::PropPluginDescription},
       ofx::StatOK},
      {"description unknown",
       {"propSetString", ofx::StatErrUnknown, ofx::PropPluginDescription},
       ofx::StatOK},
      {"description failing",
       {"propSetString", ofx::StatFailed, ofx::PropPluginDescription},
       ofx::StatFailed},
      {"version label unsupported",
       {"propSetString", ofx::StatErrUnsupported, ofx::PropVersionLabel},
       ofx::StatOK},
      {"version label failing",
       {"propSetString", ofx::StatErrBadHandle, ofx::PropVersionLabel},
       ofx::StatErrBadHandle},
      {"tiles refused",
       {"propSetInt", ofx::StatErrUnsupported, ofx::PropSupportsTiles},
       ofx::StatErrUnsupported},
      {"tiles unknown",
       {"propSetInt", ofx::StatErrUnknown, ofx::PropSupportsTiles},
       ofx::StatErrUnknown},
      {"second context",
       {"propSetString", ofx::StatErrValue, ofx::PropSupportedContexts, 2},
       ofx::StatErrValue},
      {"thread safety",
       {"propSetString", ofx::StatErrBadIndex, ofx::PropRenderThreadSafety},
       ofx::StatErrBadIndex},
      {"overlay refused",
       {"propSetPointer", ofx::StatErrValue, ofx::PropOverlayInteractV1},
       ofx::StatOK},
      {"no property set", {"getPropertySet", ofx::StatErrBadHandle, "", 0}, ofx::StatErrBadHandle},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    // Added once the Session is ready and before Describe, so that the fault is met by Describe
    // and not by Load.
    s.host.addFault(c.fault);
    ofxhost::Effect &d = s.host.makeDescriptor();
    EXPECT_EQ(s.plugin.describe(d), c.status);
  }
}

TEST(Entry, ClipPreferences) {
  Session s;
  auto e = s.instance();
  ofxhost::PropertySet out(s.host);
  ASSERT_EQ(
      s.plugin.action(ofx::ActionGetClipPreferences, e->effect().handle(), nullptr, out.handle()),
      ofx::StatOK);
  // Unlike in DescribeProperties, the names are not sorted here, so the order in which they are
  // listed counts as well as their number.
  EXPECT_EQ(out.names(),
            (std::vector<std::string>{ofx::PropFrameVarying, ofx::PropContinuousSamples}));
  EXPECT_EQ(out.getInt(ofx::PropFrameVarying), 1);
  EXPECT_EQ(out.getInt(ofx::PropContinuousSamples), 1);

  // The first query has already succeeded, so the refusal is the only difference for the second,
  // which gets a fresh property set and must return the host's status.
  s.host.addFault({"propSetInt", ofx::StatErrValue, ofx::PropContinuousSamples});
  ofxhost::PropertySet refused(s.host);
  EXPECT_EQ(s.plugin.action(ofx::ActionGetClipPreferences, e->effect().handle(), nullptr,
                            refused.handle()),
            ofx::StatErrValue);
}

// The pointer under which the plug-in keeps its own record on the host's instance, null when there
// is none. The tests only compare it and never look behind it.
void *instanceData(ofxhost::Effect &e) { return e.properties().getPointer(ofx::PropInstanceData); }

// Follows the record through one life: Create stores it on the instance, and Destroy has to clear
// the property as well as succeed.
TEST(Entry, CreateAndDestroyInstance) {
  Session s;
  ofxhost::Effect &d = s.described();
  ofxhost::Effect &e = s.host.makeInstance(d, ofx::ContextFilter);
  ASSERT_EQ(s.plugin.createInstance(e), ofx::StatOK);
  EXPECT_NE(instanceData(e), nullptr);
  EXPECT_EQ(s.plugin.destroyInstance(e), ofx::StatOK);
  EXPECT_EQ(instanceData(e), nullptr);
  // Destroyed once: the record is gone.
  EXPECT_EQ(s.plugin.destroyInstance(e), ofx::StatErrBadHandle);
}

// The faults hit successive needs of Create: the clips, the parameter set, the parameters named
// first and last, the property set, and finally the storing of the record. Each time the host's
// own status must come back unchanged and the instance must hold no pointer, even when only the
// last step fails.
TEST(Entry, CreateInstanceFailuresLeaveNoRecord) {
  struct Case {
    const char *name;
    Fault fault;
  } cases[] = {
      {"source clip", {"clipGetHandle", ofx::StatErrUnknown, "Source"}},
      {"mask clip", {"clipGetHandle", ofx::StatErrBadHandle, "Mask"}},
      {"parameter set", {"getParamSet", ofx::StatErrBadHandle, "", 0}},
      {"first parameter", {"paramGetHandle", ofx::StatErrUnknown, "mix"}},
      {"last parameter", {"paramGetHandle", ofx::StatErrValue, "maskRotation"}},
      {"instance property set", {"getPropertySet", ofx::StatFailed, "", 0}},
      {"storing the record", {"propSetPointer", ofx::StatErrValue, ofx::PropInstanceData}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    // Describe and the making of the instance come before the fault, as they may use the same host
    // functions.
    ofxhost::Effect &e = s.host.makeInstance(s.described(), ofx::ContextFilter);
    s.host.addFault(c.fault);
    EXPECT_EQ(s.plugin.createInstance(e), c.fault.status);
    EXPECT_EQ(instanceData(e), nullptr);
  }
}

TEST(Entry, DestroyInstanceFailures) {
  Session s;
  ofxhost::Effect &d = s.described();
  // Made by the host but never passed to Create, so there is no record to destroy.
  ofxhost::Effect &bare = s.host.makeInstance(d, ofx::ContextFilter);
  EXPECT_EQ(s.plugin.destroyInstance(bare), ofx::StatErrBadHandle);

  ofxhost::Effect &e = s.host.makeInstance(d, ofx::ContextFilter);
  ASSERT_EQ(s.plugin.createInstance(e), ofx::StatOK);
  void *record = instanceData(e);
  // If the pointer cannot be read, Destroy reports that status and must leave the record usable,
  // because the same instance is destroyed again below.
  s.host.addFault({"propGetPointer", ofx::StatErrUnknown, ofx::PropInstanceData});
  EXPECT_EQ(s.plugin.destroyInstance(e), ofx::StatErrUnknown);
  s.host.clearFaults();
  // Clearing the property fails: the record stays with the host.
  s.host.addFault({"propSetPointer", ofx::StatFailed, ofx::PropInstanceData});
  EXPECT_EQ(s.plugin.destroyInstance(e), ofx::StatFailed);
  EXPECT_EQ(instanceData(e), record);
  s.host.clearFaults();
  // Succeeds only if the two failed attempts left the record intact. A record freed before its
  // property was cleared would have left the host with a dangling pointer for this call to use.
  EXPECT_EQ(s.plugin.destroyInstance(e), ofx::StatOK);
}

TEST(Entry, InstanceActionsNeedTheRecord) {
  Session s;
  ofxhost::Effect &e = s.host.makeInstance(s.described(), ofx::ContextFilter);
  ofxhost::PropertySet in(s.host), out(s.host);
  // The arguments are filled in for a one-pixel render at time 0, so that the missing record, and
  // not a missing argument, is what explains the bad-handle status.
  in.setDouble(ofx::PropTime, 0);
  in.setInts(ofx::PropRenderWindow, {0, 0, 1, 1});
  in.setDoubles(ofx::PropRenderScale, {1, 1});
  in.setString(ofx::PropFieldToRender, ofx::FieldNone);
  for (const char *action : {ofx::ActionIsIdentity, ofx::ActionGetFramesNeeded, ofx::ActionRender,
                             ofx::ActionDestroyInstance})
    EXPECT_EQ(s.plugin.action(action, e.handle(), in.handle(), out.handle()), ofx::StatErrBadHandle)
        << action;
}

} // namespace
} // namespace zarvik::test
