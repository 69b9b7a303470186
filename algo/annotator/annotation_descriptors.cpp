/*
 * Constant tables that tie INFO and FORMAT IDs to the header lines that declare them. The registry
 * gives each table to one standard builder, which passes it to its annotators;
 * Annotator::addHeaderLines walks it up to the null id, dropping every listed definition and
 * adding back the enabled ones. IDs and kinds must match the registry's lists: an ID found only
 * there would be written with no header line, and one found only here has no standard builder. The
 * include must stay, since a const array has internal linkage unless declared extern first.
 */
#include "algo/annotator/standard_annotators.h"

// Header lines of the standard annotators, in table order.

const AnnotationDescriptor kAlleleCountDescriptors[] = {
    {kAnnotationInfo, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {kAnnotationInfo, "AC", "A", "Integer", "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {kAnnotationInfo, "AF", "A", "Float", "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {kAnnotationInfo, "MLEAC", "A", "Integer", "\"Maximum likelihood expectation (MLE) for the allele counts, for each ALT allele, in the same order as listed\""},
    {kAnnotationInfo, "MLEAF", "A", "Float", "\"Maximum likelihood expectation (MLE) for the allele frequency, for each ALT allele, in the same order as listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The kind column decides which set of enabled IDs is asked, so MIN_DP needs enableFormat while
// the other rows need enableInfo. When only DP is enabled, header definitions of the other IDs in
// this table are removed. AS_RAW_MQ is one String although it is allele-specific, so the data of
// all alleles share one text, unlike AS_MQ with one Float per ALT.
const AnnotationDescriptor kCoverageDescriptors[] = {
    {kAnnotationInfo, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {kAnnotationInfo, "UDP", "1", "Integer", "\"Unfiltered depth across samples\""},
    {kAnnotationInfo, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {kAnnotationInfo, "RAW_MQ", "1", "Float", "\"Raw data for RMS mapping quality\""},
    {kAnnotationInfo, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {kAnnotationInfo, "AS_MQ", "A", "Float", "\"Allele-specific RMS mapping quality\""},
    {kAnnotationInfo, "AS_RAW_MQ", "1", "String", "\"Allele-specific raw data for RMS mapping quality\""},
    {kAnnotationInfo, "AS_QD", "A", "Float", "\"Allele-specific variant Confidence/Quality by Depth\""},
    {kAnnotationFormat, "MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// NCC is written as an int and the two GQ values as text with two decimals, so their types here
// have to change together with GQStatAnnotator::annotate.
const AnnotationDescriptor kGQStatDescriptors[] = {
    {kAnnotationInfo, "CCC", "1", "Integer", "\"Number of called chromosomes\""},
    {kAnnotationInfo, "NCC", "1", "Integer", "\"Number of no-called samples\""},
    {kAnnotationInfo, "GQ_MEAN", "1", "Float", "\"Mean of all GQ values\""},
    {kAnnotationInfo, "GQ_STDDEV", "1", "Float", "\"Standard deviation of all GQ values\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Number 1 declares one value for the site and A one per ALT: with two ALTs, AS_InbreedingCoeff
// holds two values and InbreedingCoeff one.
const AnnotationDescriptor kInbreedingDescriptors[] = {
    {kAnnotationInfo, "InbreedingCoeff", "1", "Float", "\"Inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against the Hardy-Weinberg expectation\""},
    {kAnnotationInfo, "AS_InbreedingCoeff", "A", "Float", "\"Allele-specific inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against the Hardy-Weinberg expectation\""},
    {kAnnotationInfo, "ExcessHet", "1", "Float", "\"Phred-scaled p-value for exact test of excess heterozygosity\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Even a one-row table needs the closing null row, since the walk tests the id and knows no
// length.
const AnnotationDescriptor kMQZeroDescriptors[] = {
    {kAnnotationInfo, "MQ0", "1", "Integer", "\"Number of MAPQ == 0 reads\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The AS_RAW_ rows are single Strings, as they carry raw data and not finished scores; the other
// AS_ rows declare one Float per ALT.
const AnnotationDescriptor kRankSumDescriptors[] = {
    {kAnnotationInfo, "BaseQRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {kAnnotationInfo, "ClippingRankSum", "1", "Float", "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases\""},
    {kAnnotationInfo, "MQRankSum", "1", "Float", "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {kAnnotationInfo, "ReadPosRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {kAnnotationInfo, "ReadPosEndDist", "1", "Float", "\"Mean distance from either end of read\""},
    {kAnnotationInfo, "NBQ", "1", "Float", "\"Mean Neighboring Base Quality, includes 5bp on both sides\""},
    {kAnnotationInfo, "AS_BaseQRankSum", "A", "Float", "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {kAnnotationInfo, "AS_MQRankSum", "A", "Float", "\"Allele-specific Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {kAnnotationInfo, "AS_ReadPosRankSum", "A", "Float", "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {kAnnotationInfo, "AS_RAW_BaseQRankSum", "1", "String", "\"Allele-specific raw data for Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {kAnnotationInfo, "AS_RAW_MQRankSum", "1", "String", "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {kAnnotationInfo, "AS_RAW_ReadPosRankSum", "1", "String", "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// SB has a fixed length of 4 for each sample, whatever the number of alleles. SAC has a count per
// strand and allele, so its length varies with the site and is left open with a dot: REF and two
// ALTs make 6.
const AnnotationDescriptor kStrandBiasDescriptors[] = {
    {kAnnotationInfo, "FS", "1", "Float", "\"Phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {kAnnotationInfo, "SOR", "1", "Float", "\"Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {kAnnotationInfo, "AS_FS", "A", "Float", "\"Allele-specific phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {kAnnotationInfo, "AS_SOR", "A", "Float", "\"Allele-specific Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {kAnnotationInfo, "AS_SB_TABLE", "1", "String", "\"Allele-specific forward/reverse read counts for strand bias tests\""},
    {kAnnotationFormat, "SB", "4", "Integer", "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias\""},
    {kAnnotationFormat, "SAC", ".", "Integer", "\"Number of reads on the forward and reverse strand supporting each allele (including reference)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// RPA includes REF, so two ALTs mean three values. STR is a Flag with Number 0: its presence is
// the value.
const AnnotationDescriptor kTandemRepeatDescriptors[] = {
    {kAnnotationInfo, "RPA", "R", "Integer", "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {kAnnotationInfo, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {kAnnotationInfo, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDescriptor kGCContentDescriptors[] = {
    {kAnnotationInfo, "GC", "1", "Float", "\"GC content around the variant\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// These rows are all FORMAT, so the IDs are found through the FORMAT registry; asked for as INFO
// they have no standard builder. MFRL includes REF and the others do not: two ALTs give three MFRL
// values and two MBQ values.
const AnnotationDescriptor kMedianMetricsDescriptors[] = {
    {kAnnotationFormat, "MBQ", "A", "Integer", "\"median base quality\""},
    {kAnnotationFormat, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {kAnnotationFormat, "MFRL", "R", "Integer", "\"median fragment length\""},
    {kAnnotationFormat, "MMQ", "A", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Either ID can be enabled without the other; the header then declares just that one.
const AnnotationDescriptor kPhaserDescriptors[] = {
    {kAnnotationFormat, "PGT", "1", "String", "\"Physical phasing haplotype information, describing how the alternate alleles are phased in relation to one another\""},
    {kAnnotationFormat, "PID", "1", "String", "\"Physical phasing ID information, where each unique ID within a given sample (but not across samples) connects records within a phasing group\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The ID is matched with its case, both here and in the registry.
const AnnotationDescriptor kEntropyDescriptors[] = {
    {kAnnotationInfo, "Entropy", "1", "Float", "\"Haplotype entropy\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
