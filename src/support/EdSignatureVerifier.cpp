/*
 * Checks an Ed25519 signature over a block of bytes with libsodium, taking key and signature as
 * Base64 text. verify() decodes both strictly and checks their lengths before the signature check
 * reads them as raw pointers. Its result is an error, so nullopt means the signature is valid.
 */
#include "support/EdSignatureVerifier.h"

#include <sodium.h>

namespace tavrin {

namespace EdSignatureVerifier {

std::optional<QByteArray> decodeStrictBase64(const QString& text) {
    const QByteArray input = text.trimmed().toLatin1();
    if (input.isEmpty() || input.size() % 4 != 0 || text.trimmed().size() != input.size())
        return std::nullopt;
    // Four characters hold at most three bytes. A 64-byte signature has 88 characters, which
    // reserves 66 bytes; truncate() later cuts the padding's share.
    QByteArray output(input.size() / 4 * 3, Qt::Uninitialized);
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored, so inner white space fails. Given an end pointer, libsodium does
    // not reject trailing characters itself, hence the comparison with the input's end.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(output.data()),
                          static_cast<std::size_t>(output.size()), input.constData(),
                          static_cast<std::size_t>(input.size()), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != input.constData() + input.size())
        return std::nullopt;
    output.truncate(static_cast<qsizetype>(length));
    return output;
}

std::optional<VerificationError> verify(const QByteArray& data, const QString& signatureBase64,
                                        const QString& publicKeyBase64) {
    // Repeated calls are harmless: sodium_init() returns 1 when already initialised, and only a
    // negative result is a failure.
    if (sodium_init() < 0)
        return VerificationError::malformedPublicKey;
    const auto key = decodeStrictBase64(publicKeyBase64);
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES)
        return VerificationError::malformedPublicKey;
    const auto signature = decodeStrictBase64(signatureBase64);
    if (!signature)
        return VerificationError::malformedSignature;
    // Valid Base64 of the wrong length counts as a mismatch; malformedSignature is kept for text
    // that does not decode.
    if (signature->size() != crypto_sign_BYTES)
        return VerificationError::signatureMismatch;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                    reinterpret_cast<const unsigned char*>(data.constData()),
                                    static_cast<unsigned long long>(data.size()),
                                    reinterpret_cast<const unsigned char*>(key->constData())) != 0)
        return VerificationError::signatureMismatch;
    return std::nullopt;
}

} // namespace EdSignatureVerifier

QString updatePublicKeyBase64() {
    // The macro must expand to a string literal, so the key is fixed when the program is built.
    return QStringLiteral(TAVRIN_UPDATE_PUBLIC_KEY);
}

} // namespace tavrin
