#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin {

/// The Ed25519 check (RFC 8032, libsodium) of a downloaded release archive.
///
/// Threading: pure; any thread.
namespace EdSignatureVerifier {

enum class VerificationError {
    malformedPublicKey, ///< not strict Base64, or not 32 bytes
    malformedSignature, ///< not strict Base64
    signatureMismatch,  ///< does not verify over the data with the key
};

/// Nothing when `signatureBase64` is a valid signature of `data` by `publicKeyBase64`.
/// Both texts are trimmed at their ends and decoded as strict standard Base64 (padding
/// required, no inner white space). A signature of the wrong length does not verify.
std::optional<VerificationError> verify(const QByteArray& data, const QString& signatureBase64,
                                        const QString& publicKeyBase64);

/// Strict standard Base64 (RFC 4648 with padding) of trimmed text; nothing otherwise.
std::optional<QByteArray> decodeStrictBase64(const QString& text);

} // namespace EdSignatureVerifier

/// The vendor's update-signing public key. It is a trust anchor, so it comes from the
/// build only (the TAVRIN_UPDATE_PUBLIC_KEY CMake option, the vendor's key by default):
/// never from the user's settings, the environment or the command line. [any thread]
QString updatePublicKeyBase64();

} // namespace tavrin
