// DES, triple DES, padding and RSA keys, checked against the openssl command-line tool where it
// can compute the same thing.
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/security/LdCKeychainController.h"
#include "core/security/VTCrypto.h"
#include "core/security/VTPrivateKeyRSA.h"
#include "core/security/VTPublicKeyRSA.h"

#include "tests/testutil/LdTestUtil.h"

namespace {

LdData hex(std::string_view text) {
    return VTCrypto::hexStringToData(text).value_or(LdData());
}

LdData bytesOf(std::string_view text) {
    return LdData(text.begin(), text.end());
}

std::string text(const LdData& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class VTCryptoKeysTest : public ::testing::Test {
protected:
    void SetUp() override { LdCKeychainController::setSecretStore(&keys_); }
    void TearDown() override { LdCKeychainController::setSecretStore(nullptr); }

    // Runs a shell command in the test folder; fails the test when it fails.
    void run(const std::string& command) {
        const std::string full = "cd '" + folder_.path().string() + "' && " + command;
        ASSERT_EQ(std::system(full.c_str()), 0) << command;
    }

    LdInMemorySecretStore keys_;
    LdTemporaryFolder folder_;
};

}  // namespace

TEST_F(VTCryptoKeysTest, DesAndTripleDesMatchOpensslAndRefuseWrongKeys) {
    const LdData plain = bytesOf("Transfer 100.00 EUR to account 12345");
    const LdData key = hex("0123456789ABCDEF");
    const auto des = VTCrypto::desEncrypt(plain, key);
    ASSERT_TRUE(des.has_value());
    EXPECT_EQ(des->size(), 40U);  // 37 bytes and PKCS#7 padding to whole 8-byte blocks
    EXPECT_EQ(VTCrypto::desDecrypt(*des, key), plain);
    EXPECT_FALSE(VTCrypto::desEncrypt(plain, hex("0123")).has_value());

    const LdData key2 = hex("23456789ABCDEF01");
    const LdData key3 = hex("456789ABCDEF0123");
    const auto triple = VTCrypto::tripleDesEncrypt(plain, key, key2, key3);
    ASSERT_TRUE(triple.has_value());
    EXPECT_EQ(VTCrypto::tripleDesDecrypt(*triple, key, key2, key3), plain);
    EXPECT_FALSE(VTCrypto::tripleDesDecrypt(*triple, key2, key, key3).value_or(LdData()) == plain);
    EXPECT_FALSE(VTCrypto::tripleDesEncrypt(plain, key, key2, hex("45")).has_value());

    ldWriteFile(folder_ / "plain", plain);
    run("openssl enc -des-cbc -provider legacy -provider default -K 0123456789ABCDEF "
        "-iv 0000000000000000 -in plain -out des.bin");
    EXPECT_EQ(ldReadFile(folder_ / "des.bin"), *des);
    run("openssl enc -des-ede3-cbc -K 0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123 "
        "-iv 0000000000000000 -in plain -out triple.bin");
    EXPECT_EQ(ldReadFile(folder_ / "triple.bin"), *triple);
}

TEST_F(VTCryptoKeysTest, PaddingModesFillWholeBlocks) {
    const LdData five = bytesOf("abcde");
    EXPECT_EQ(VTCrypto::performPaddingForData(five, VTCrypto::kPaddingPKCS7, 8),
              hex("6162636465030303"));
    EXPECT_EQ(VTCrypto::performPaddingForData(hex("0102030405060708"), VTCrypto::kPaddingPKCS7, 8)
                      .size(),
              16U);
    EXPECT_EQ(VTCrypto::performPaddingForData(five, VTCrypto::kPaddingZeros, 8),
              hex("6162636465000000"));
    EXPECT_EQ(VTCrypto::performPaddingForData(hex("0102030405060708"), VTCrypto::kPaddingZeros, 8)
                      .size(),
              8U);
    EXPECT_EQ(VTCrypto::performPaddingForData(five, VTCrypto::kPaddingISO7816, 8),
              hex("6162636465800000"));
    EXPECT_EQ(VTCrypto::performPaddingForData(five, 99, 8), five);
    EXPECT_EQ(VTCrypto::performPaddingForData(five, VTCrypto::kPaddingPKCS7, 0), five);
}

TEST_F(VTCryptoKeysTest, GeneratedKeyPairEncryptsSignsAndExportsPemThatOpensslReads) {
    ASSERT_TRUE(VTCrypto::generateRsaKeyPairWithApplicationTag("org.example.bank", 1024));
    LdError error;
    EXPECT_FALSE(VTCrypto::generateRsaKeyPairWithApplicationTag("org.example.bank", 1024, &error));
    EXPECT_TRUE(error.isSet());

    const LdData message = bytesOf("PIN 1234");
    const auto cipher = VTCrypto::rsaEncrypt(message, "org.example.bank");
    ASSERT_TRUE(cipher.has_value());
    EXPECT_EQ(cipher->size(), 128U);
    EXPECT_EQ(VTCrypto::rsaDecrypt(*cipher, "org.example.bank"), message);
    const auto signature = VTCrypto::rsaSign(message, "org.example.bank");
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(VTCrypto::rsaVerify(message, *signature, "org.example.bank"));
    EXPECT_FALSE(VTCrypto::rsaVerify(bytesOf("PIN 1235"), *signature, "org.example.bank"));
    EXPECT_FALSE(VTCrypto::rsaEncrypt(message, "org.example.none").has_value());

    const auto pem =
            VTCrypto::exportPublicRsaKeyAsPemSequenceWithApplicationTag("org.example.bank");
    ASSERT_TRUE(pem.has_value());
    EXPECT_EQ(pem->rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0U);
    ldWriteFile(folder_ / "public.pem", *pem);
    ldWriteFile(folder_ / "message", message);
    ldWriteFile(folder_ / "signature", *signature);
    // openssl reads the exported key and checks the signature with it.
    run("openssl rsa -pubin -in public.pem -noout");
    run("openssl dgst -sha256 -verify public.pem -signature signature message > /dev/null");

    EXPECT_TRUE(VTCrypto::deleteRsaKeyPairWithApplicationTag("org.example.bank"));
    EXPECT_FALSE(VTCrypto::rsaSign(message, "org.example.bank").has_value());
}

TEST_F(VTCryptoKeysTest, OpensslKeysAreReadAndWrittenBackByteForByte) {
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out private.pem "
        "2>/dev/null");
    run("openssl rsa -in private.pem -pubout -out public.pem 2>/dev/null");
    run("openssl rsa -in private.pem -pubout -outform DER -out public.der 2>/dev/null");
    run("openssl rsa -in private.pem -RSAPublicKey_out -out public1.pem 2>/dev/null");
    run("openssl pkcs8 -topk8 -nocrypt -in private.pem -outform DER -out private.der");
    run("openssl rsa -in private.pem -traditional -out private1.pem 2>/dev/null");

    const auto publicKey =
            VTCrypto::publicKeyFromPemSequence(text(ldReadFile(folder_ / "public.pem")));
    ASSERT_TRUE(publicKey.has_value());
    EXPECT_EQ(publicKey->pkcs8Encoded(), ldReadFile(folder_ / "public.der"));
    EXPECT_EQ(publicKey->exponent(), hex("010001"));
    const auto pkcs1 =
            VTCrypto::publicKeyFromPemSequence(text(ldReadFile(folder_ / "public1.pem")));
    ASSERT_TRUE(pkcs1.has_value());
    EXPECT_EQ(pkcs1->modulus(), publicKey->modulus());

    const auto privateKey =
            VTCrypto::readPrivateKeyFromFileString(text(ldReadFile(folder_ / "private.pem")));
    ASSERT_TRUE(privateKey.has_value());
    EXPECT_EQ(privateKey->pkcs8Encoded(), ldReadFile(folder_ / "private.der"));
    EXPECT_EQ(privateKey->modulus, publicKey->modulus());
    const auto traditional =
            VTCrypto::readPrivateKeyFromFileString(text(ldReadFile(folder_ / "private1.pem")));
    ASSERT_TRUE(traditional.has_value());
    EXPECT_EQ(traditional->pkcs1Encoded(), privateKey->pkcs1Encoded());

    // Imported keys work under their label; what openssl encrypts, the private key decrypts.
    ASSERT_TRUE(VTCrypto::importRsaKeyFromPemFileData(ldReadFile(folder_ / "private.pem"),
                                                      "imported", VTCrypto::kKeyClassPrivate));
    ldWriteFile(folder_ / "secret", std::string("statement key"));
    run("openssl pkeyutl -encrypt -pubin -inkey public.pem -pkeyopt rsa_padding_mode:pkcs1 "
        "-in secret -out secret.bin");
    EXPECT_EQ(VTCrypto::rsaDecrypt(ldReadFile(folder_ / "secret.bin"), "imported"),
              bytesOf("statement key"));

    EXPECT_FALSE(VTCrypto::publicKeyFromPemSequence("no pem here").has_value());
    EXPECT_FALSE(VTCrypto::readPrivateKeyFromFileString(
                         "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
                         .has_value());
    EXPECT_FALSE(VTCrypto::importRsaKeyFromPemFileData(bytesOf("junk"), "bad",
                                                       VTCrypto::kKeyClassPublic));
}
