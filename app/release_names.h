// The names of the release layer (release/) that the window logic uses, in
// its own namespace: a handler speaks of a verified release, a refusal or a
// signed file as of its own, and this list says which ones it uses.
#pragma once

#include "release/descriptor_name.h"
#include "release/minisign.h"
#include "release/release_verifier.h"
#include "release/safe_paths.h"
#include "release/verifying_stream.h"

namespace app {

namespace minisign = release::minisign;
using release::DescriptorVersion;
using release::EFileNotAsSigned;
using release::EReleaseRefused;
using release::IsSafeEntryName;
using release::IsSafeRelativeName;
using release::kVersionFilePath;
using release::ReadSignedRows;
using release::ReleaseKeys;
using release::ReleaseRefusal;
using release::ReleaseSource;
using release::RemoteNameLess;
using release::SignedFile;
using release::SignedFiles;
using release::SignedRow;
using release::VerifiedDescriptor;
using release::VerifiedRelease;
using release::VerifyingStream;
using release::VerifyRelease;

}  // namespace app
