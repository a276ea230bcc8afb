/*
 * Checks signature verification of update archives and the origin of the public key. verify takes
 * the data with both signature and key as base64 text and returns nothing on success or an error
 * that names the faulty part. The tests therefore separate text that can't be decoded from a
 * well-formed signature that doesn't match. Keys are made for the test by SigningKeys, except in
 * the last test, which looks at the key built into the program.
 */
#include "support/EdSignatureVerifier.h"

#include "SigningKeys.h"

#include <QSettings>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using EdSignatureVerifier::VerificationError;

TEST(EdSignatureVerifier, AcceptsOnlyTheSignatureOfTheSameBytesByTheSameKey) {
    const test::SigningKeys keys;
    // A second, unrelated key pair, used to show that a valid signature fails under another key.
    const test::SigningKeys otherKeys;
    const QByteArray archive = "release archive bytes";
    const QString signature = keys.signatureBase64(archive);

    EXPECT_EQ(EdSignatureVerifier::verify(archive, signature, keys.publicKeyBase64()),
              std::nullopt);
    // Blanks, tabs and line feeds around either text are ignored; inside the text they are an
    // error, as the next test shows.
    EXPECT_EQ(EdSignatureVerifier::verify(
                  archive, QStringLiteral("  ") + signature + QStringLiteral("\n"),
                  QStringLiteral("\t") + keys.publicKeyBase64() + QStringLiteral(" \n")),
              std::nullopt);

    QByteArray flipped = archive;
    // Flips a single bit; the cast is needed because the operator yields an int.
    flipped[3] = char(flipped[3] ^ 0x01);
    EXPECT_EQ(EdSignatureVerifier::verify(flipped, signature, keys.publicKeyBase64()),
              VerificationError::signatureMismatch);
    EXPECT_EQ(EdSignatureVerifier::verify(archive, signature, otherKeys.publicKeyBase64()),
              VerificationError::signatureMismatch);

    QByteArray rawSignature = keys.signature(archive);
    rawSignature[10] = char(rawSignature[10] ^ 0x80);
    EXPECT_EQ(EdSignatureVerifier::verify(archive, QString::fromLatin1(rawSignature.toBase64()),
                                          keys.publicKeyBase64()),
              VerificationError::signatureMismatch);
    // 63 bytes are still valid base64, so a signature of the wrong length counts as a mismatch,
    // whereas a key of the wrong length is malformed.
    EXPECT_EQ(EdSignatureVerifier::verify(archive,
                                          QString::fromLatin1(rawSignature.left(63).toBase64()),
                                          keys.publicKeyBase64()),
              VerificationError::signatureMismatch);
}

TEST(EdSignatureVerifier, MalformedTextsAreToldApart) {
    const test::SigningKeys keys;
    const QByteArray data = "x";
    const QString signature = keys.signatureBase64(data);
    const QString key = keys.publicKeyBase64();

    struct Case {
        QString signature;
        QString key;
        VerificationError expected;
    };
    // A 32-byte key makes 44 characters ending in one "=", and a 64-byte signature 88 ending in
    // two, so cutting at 43 and 86 removes just the padding. The 31-byte key decodes well and
    // fails on its length alone.
    const Case cases[] = {
        {signature, key.left(20) + QStringLiteral(" ") + key.mid(20),
         VerificationError::malformedPublicKey},
        {signature, key.left(43), VerificationError::malformedPublicKey}, // no padding
        {signature, QString::fromLatin1(QByteArray(31, 'k').toBase64()),
         VerificationError::malformedPublicKey},
        {signature, QString(), VerificationError::malformedPublicKey},
        {signature, key.left(42) + QStringLiteral("-="),
         VerificationError::malformedPublicKey}, // URL alphabet
        {signature.left(30) + QStringLiteral("*") + signature.mid(31), key,
         VerificationError::malformedSignature},
        {signature.left(86), key, VerificationError::malformedSignature}, // no padding
        {QString(), key, VerificationError::malformedSignature},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EdSignatureVerifier::verify(data, c.signature, c.key), c.expected)
            << c.signature.toStdString() << " / " << c.key.toStdString();
}

TEST(EdSignatureVerifier, VendorKeyComesFromTheBuildNotFromUserSettings) {
    const QString compiled = updatePublicKeyBase64();
    const auto decoded = EdSignatureVerifier::decodeStrictBase64(compiled);
    ASSERT_TRUE(decoded);
    // The length of a raw Ed25519 public key.
    EXPECT_EQ(decoded->size(), 32);

    // One line in the user's settings must not replace the trust anchor.
    QSettings settings;
    const test::SigningKeys attacker;
    settings.setValue(QStringLiteral("Updates/PublicKey"), attacker.publicKeyBase64());
    // An expectation and not an assertion, so a failure still reaches the line that removes the
    // setting again.
    EXPECT_EQ(updatePublicKeyBase64(), compiled);
    settings.remove(QStringLiteral("Updates/PublicKey"));
}

} // namespace
} // namespace tavrin
