#pragma once
// The C interface of the OCR module "ocr_extract". Every call answers with a
// UTF-8 JSON text that the caller hands back to ocr_free: {"ok": value} on
// success, {"error": "message"} on failure. Nothing is thrown across it; NULL
// comes back only when not even the answer could be allocated.

#ifdef __cplusplus
extern "C" {
#endif

#define OCR_EXTRACT_API_VERSION 1

// The interface version this module speaks; the loader refuses any other.
int ocr_api_version(void);

// Tells the module the folder it was found in (its rules file lies there);
// without it the module uses the folder of its own file.
char* ocr_set_home(const char* folder);

// Prepares one recognition engine so that the first image starts warm.
char* ocr_warm_up(void);
// The rules object: the rules file as it is now, else the built-in rules.
char* ocr_load_rules(void);
// Reads one image; rules_json is a rules object, or NULL / "null" for the built-in rules.
char* ocr_extract_from_image(const char* path, const char* rules_json);
// {"ok": true} when the text reads as an insurer's quote.
char* ocr_looks_like_quote_text(const char* text);
char* ocr_extract_from_text(const char* text);
// The full path of the rules file.
char* ocr_rules_file(void);
// The rules that stand in for a missing or unreadable rules file.
char* ocr_default_rules(void);

void ocr_free(char* answer);

#ifdef __cplusplus
}
#endif
