// Kana forms and the LIKE literal of the kana search.
#include "catalogue/core/kana_search.h"

#include <gtest/gtest.h>

#include "catalogue/core/text.h"

namespace kor::catalogue {
namespace {

TEST(KanaForms, ConversionsBetweenScriptsAndWidths) {
  EXPECT_EQ(ToFullWidthKatakana(U"がっこう ｶﾞｯｺｳ ﾊﾟﾝ ｳﾞｨ ゝabc"), U"ガッコウ ガッコウ パン ヴィ ヽabc");
  EXPECT_EQ(ToHalfWidthKatakana(U"ガッコウ・パン ヴィー"), U"ｶﾞｯｺｳ･ﾊﾟﾝ ｳﾞｨｰ");
  EXPECT_EQ(ToHiragana(U"ガッコウ ヴ"), U"がっこう ゔ");
  // A voiced mark after a letter that takes none stays a mark of its own.
  EXPECT_EQ(ToFullWidthKatakana(U"ｱﾞ"), U"ア゛");
}

TEST(KanaForms, NotedFromStoredReadings) {
  ReadingForms forms;
  NoteReadingForms(ToCp932OrEmpty("ABC"), forms);
  EXPECT_FALSE(forms.fullWidthKatakana || forms.halfWidthKatakana || forms.hiragana);
  NoteReadingForms(ToCp932OrEmpty("ｶﾅ"), forms);
  EXPECT_TRUE(forms.halfWidthKatakana);
  NoteReadingForms(ToCp932OrEmpty("ソ"), forms);  // its second byte is the backslash byte
  EXPECT_TRUE(forms.fullWidthKatakana);
  EXPECT_FALSE(forms.hiragana);
}

TEST(KanaFilter, OneTermPerStoredFormAndLiteralText) {
  ReadingForms katakanaOnly;
  katakanaOnly.fullWidthKatakana = true;
  KanaFilter filter = KanaFilterExpression("ぱん%", katakanaOnly);
  ASSERT_TRUE(filter.ok);
  EXPECT_EQ(filter.expression, ToCp932OrEmpty("$LIKE(カナ,'%パン\\%%')"));

  ReadingForms all{true, true, true};
  filter = KanaFilterExpression("パン", all);
  EXPECT_EQ(filter.expression,
            ToCp932OrEmpty("$LIKE(カナ,'%パン%') OR $LIKE(カナ,'%ﾊﾟﾝ%') OR $LIKE(カナ,'%ぱん%')"));
  filter = KanaFilterExpression("", all);
  EXPECT_TRUE(filter.ok);
  EXPECT_EQ(filter.expression, "");
}

TEST(KanaFilter, LikeLiteralEscapesForMatcherAndStringConstant) {
  EXPECT_EQ(LikeLiteral("a%b_c\\d'e"), "a\\%b\\_c\\\\d\\'e");
  const std::string so = ToCp932OrEmpty("ソ");  // 83 5C: the 5C is no backslash
  EXPECT_EQ(LikeLiteral(so), so);
}

}  // namespace
}  // namespace kor::catalogue
